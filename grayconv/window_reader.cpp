#include "window_reader.hpp"

#include "settings.hpp"

namespace {

// The whole pages that hold bytes, up to the first window's size.
std::size_t pages_for(std::uint64_t bytes)
{
    constexpr std::size_t most = settings::first_window;
    return bytes > most ? most : Buffer::whole_pages(static_cast<std::size_t>(bytes));
}

}  // namespace

bool WindowReader::make_first()
{
    // A byte more than the file holds, so that the first read also sees its
    // end.
    std::size_t window = in_.regular ? pages_for(in_.size + 1) : settings::first_window;
    while (!first_.allocate(window)) {
        if (window <= Buffer::page)
            return false;
        window /= 2;
    }
    return true;
}

int WindowReader::peek()
{
    if (pos_ == first_.read.got) {
        if (first_.ended())
            return end_of_data;
        read_next(first_);
        pos_ = 0;
        if (first_.read.got == 0)
            return end_of_data;
    }
    return first_.data[pos_];
}

Window& WindowReader::rest_of_first()
{
    first_.data += pos_;
    Part rest = first_.read;
    rest.got -= pos_;
    pos_ = 0;
    first_.took(rest);
    return first_;
}

void WindowReader::read_next(Window& w)
{
    w.data = w.room_end();
    const Part part = in_.regular ? input::read_at(in_, offset_, w.data, w.capacity)
                                  : input::read_available(in_, w.data, w.capacity);
    offset_ += part.got;
    w.took(part);
}
