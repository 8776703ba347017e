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
    handed_[side_] = Handed{&out_, pieces_[side_], count};
    writer_.post<Handed, write_handed>(handed_[side_]);
    side_ ^= 1;
    // The text made in this buffer before is written once at most the one
    // just handed over is still to do.
    waited_ = writer_.pending() > 1;
    return writer_.wait(1) ? Outcome::ok : Outcome::unwritable;
}

bool TextWriter::write_handed(Handed& text)
{
    return output::write(*text.out, text.pieces, text.count);
}

Outcome TextWriter::finish()
{
    if (writer_.started() && !writer_.wait())
        return Outcome::unwritable;
    return Outcome::ok;
}
