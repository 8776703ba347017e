// A page-aligned block of bytes that frees itself: the windows and their
// texts. A buffer that is not page-aligned copies markedly slower from the
// kernel. Allocation may fail; the caller decides what that means. A buffer
// may also be a part of another (borrow), which its owner frees.
#pragma once

#include <cstddef>
#include <cstdlib>

class Buffer {
public:
    Buffer() = default;
    ~Buffer() { drop(); }
    Buffer(Buffer&& other) noexcept
        : data_(other.data_), size_(other.size_), owned_(other.owned_)
    {
        other.data_ = nullptr;
        other.size_ = 0;
    }
    Buffer& operator=(Buffer&& other) noexcept
    {
        if (this != &other) {
            drop();
            data_ = other.data_;
            size_ = other.size_;
            owned_ = other.owned_;
            other.data_ = nullptr;
            other.size_ = 0;
        }
        return *this;
    }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    // Replaces the content with at least size new bytes, unset; false, with
    // the buffer left as it was, if there is no memory for them.
    bool allocate(std::size_t size)
    {
        const std::size_t rounded = whole_pages(size);
        void* p = std::aligned_alloc(page, rounded);
        if (p == nullptr)
            return false;
        drop();
        data_ = static_cast<unsigned char*>(p);
        size_ = rounded;
        owned_ = true;
        return true;
    }

    // Becomes the size bytes at data, a part of a buffer that its owner
    // frees.
    void borrow(unsigned char* data, std::size_t size)
    {
        drop();
        data_ = data;
        size_ = size;
        owned_ = false;
    }

    // Forgets the memory without freeing it, for a process about to end,
    // whose end frees it at once.
    void leave()
    {
        data_ = nullptr;
        size_ = 0;
    }

    unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }

    static constexpr std::size_t page = 4096;
    // The bytes of the whole pages that hold bytes bytes.
    static constexpr std::size_t whole_pages(std::size_t bytes)
    {
        return (bytes + page - 1) / page * page;
    }

private:
    void drop()
    {
        if (owned_)
            std::free(data_);
        data_ = nullptr;
        size_ = 0;
    }

    unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
    bool owned_ = true;
};
