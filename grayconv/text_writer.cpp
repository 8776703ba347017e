#include "text_writer.hpp"

TextWriter::~TextWriter()
{
    if (writer_.started())
        writer_.stop();
}

bool TextWriter::reserve(std::size_t size)
{
    // The other buffer may be being written: it is replaced only once it is.
    if (writer_.started())
        writer_.wait();  // a failure stays, and is seen at the next hand-over
    for (unsigned i = 0; i < (writer_.started() ? 2u : 1u); ++i)
        if (texts_[i].size() < size && !texts_[i].allocate(size))
            return false;
    return true;
}

void TextWriter::start_background()
{
    if (writer_.started())
        return;
    if (texts_[side_ ^ 1].size() < texts_[side_].size() &&
        !texts_[side_ ^ 1].allocate(texts_[side_].size()))
        return;  // texts are written in turn
    writer_.start();
}

Outcome TextWriter::hand_over(int count)
{
    if (!writer_.started())
        return output::write(out_, pieces_[side_], count) ? Outcome::ok : Outcome::unwritable;
    if (!writer_.wait())
        return Outcome::unwritable;
    handed_ = pieces_[side_];
    handed_count_ = count;
    side_ ^= 1;
    writer_.post<TextWriter, write_handed>(*this);
    return Outcome::ok;
}

bool TextWriter::write_handed(TextWriter& w)
{
    return output::write(w.out_, w.handed_, w.handed_count_);
}

Outcome TextWriter::finish()
{
    if (writer_.started() && !writer_.wait())
        return Outcome::unwritable;
    return Outcome::ok;
}
