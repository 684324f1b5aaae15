/*
 * Takes the response apart as a state machine that can stop at any byte and go on with the next
 * feed. Bytes pass first through feedHead, which sets the delimiter and whether the body is
 * chunked, then through feedChunked if it is, which strips the chunk framing, and into feedBody.
 * That fills a bounded buffer and calls step until it needs more bytes; each step consumes one
 * piece, moves stage_ on, and a whole body goes to onPart_. The first failure is kept and ends all
 * further work. readJpegSize stands apart and needs only a picture's bytes.
 */
#include "tools/kelvo-check/camera/mjpeg_stream.h"

#include "base/visible_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace kelvo_check::camera {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Also drops a trailing CR, which is how nextLine, splitting at LF alone, copes with both kinds of
// line end.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// The next line of `text` from `pos` (without its CR LF or LF); false when
// no line end has come yet.
bool nextLine(std::string_view text, std::size_t& pos, std::string_view& line) {
    // On false `pos` and `line` are left alone. The line is a view into `text`, which must outlive
    // it.
    const std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) return false;
    line = trim(text.substr(pos, end - pos));
    pos = end + 1;
    return true;
}

// A header line's value when it is the header `name` (lower case).
bool headerValue(std::string_view line, std::string_view name, std::string_view& value) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || lower(trim(line.substr(0, colon))) != name) return false;
    value = trim(line.substr(colon + 1));
    return true;
}

// The boundary parameter of a multipart content type, unquoted.
std::string boundaryOf(std::string_view contentType) {
    const std::string l = lower(contentType);
    // Searched in the lower-case copy but cut from the original, as a boundary's case matters;
    // both have the same length, so the position fits either.
    std::size_t at = l.find("boundary=");
    if (at == std::string::npos) return {};
    std::string_view b = contentType.substr(at + 9);
    if (!b.empty() && b.front() == '"') {
        b.remove_prefix(1);
        // Without a closing quote find gives npos, and the whole rest is taken.
        b = b.substr(0, b.find('"'));
    } else {
        b = trim(b.substr(0, b.find(';')));
    }
    return std::string(b);
}

// What the server said, fit to quote in a message.
std::string quoted(std::string_view text) { return sim::visibleText(text.substr(0, 80)); }

}  // namespace

MjpegStream::MjpegStream(Limits limits, std::function<void(std::string_view)> onPart)
    : limits_(limits), onPart_(std::move(onPart)) {}

// Takes pieces of any size. One piece may end the head and begin the body, so feedHead shortens
// `bytes` to what is left for the body.
void MjpegStream::feed(std::string_view bytes) {
    if (failed()) return;
    if (stage_ == Stage::kHead) feedHead(bytes);
    if (failed() || bytes.empty()) return;
    if (chunk_ == Chunk::kNone) feedBody(bytes);
    else feedChunked(bytes);
}

void MjpegStream::feedHead(std::string_view& bytes) {
    // Up to the empty line; what follows is the body's.
    const std::size_t before = head_.size();
    // Holds at most the bound and four bytes more, enough to see that the head is too long without
    // storing all that came.
    head_.append(bytes.substr(0, std::min(bytes.size(), limits_.head + 4 - std::min(head_.size(), limits_.head + 4))));
    std::size_t end = head_.find("\r\n\r\n");
    std::size_t endLength = 4;
    // npos is the largest value, so this also picks "\n\n" when there is no "\r\n\r\n", and
    // otherwise whichever comes first.
    if (const std::size_t lf = head_.find("\n\n"); lf < end) {
        end = lf;
        endLength = 2;
    }
    if (end == std::string::npos) {
        if (head_.size() > limits_.head) fail("sent a response head longer than " + std::to_string(limits_.head) + " bytes");
        bytes = {};
        return;
    }
    if (end + endLength > limits_.head) {
        fail("sent a response head longer than " + std::to_string(limits_.head) + " bytes");
        return;
    }
    // Only this call's share of the head is removed. With 100 bytes held before and the head
    // ending at 150 with CR LF CR LF, that is 150 + 4 - 100 = 54.
    bytes.remove_prefix(end + endLength - before);
    if (!parseHead(std::string_view(head_).substr(0, end))) return;
    head_.clear();
    head_.shrink_to_fit();
    stage_ = Stage::kPreamble;
}

bool MjpegStream::parseHead(std::string_view head) {
    // The added line end lets nextLine return the last header too, whose own was cut off with the
    // empty line.
    const std::string text = std::string(head) + "\n";
    std::size_t pos = 0;
    std::string_view line;
    nextLine(text, pos, line);
    // "HTTP/1.1 200 OK"
    const std::string statusLine(line);
    const std::size_t space = statusLine.find(' ');
    if (statusLine.rfind("HTTP/", 0) != 0 || space == std::string::npos) {
        fail("answered with no HTTP response");
        return false;
    }
    const std::string status = statusLine.substr(space + 1);
    if (status.substr(0, 3) != "200") {
        fail("answered " + quoted(status));
        return false;
    }
    std::string contentType;
    bool chunked = false;
    while (nextLine(text, pos, line)) {
        std::string_view value;
        if (headerValue(line, "content-type", value)) contentType = std::string(value);
        else if (headerValue(line, "transfer-encoding", value)) chunked = lower(value).find("chunked") != std::string::npos;
    }
    // Sets notMultipart_ besides failing, so that the caller can tell a healthy server with
    // another content type from a broken one.
    if (lower(contentType).rfind("multipart/", 0) != 0) {
        notMultipart_ = true;
        fail("sends " + (contentType.empty() ? std::string("no content type") : quoted(contentType)) +
             ", not an MJPEG stream (multipart/x-mixed-replace)");
        return false;
    }
    const std::string boundary = boundaryOf(contentType);
    if (boundary.empty() || boundary.size() > 200) {
        fail("sends a multipart stream with no usable boundary");
        return false;
    }
    // Servers differ on whether the "--" is part of the boundary they name.
    delimiter_ = boundary.rfind("--", 0) == 0 ? boundary : "--" + boundary;
    if (chunked) chunk_ = Chunk::kSize;
    return true;
}

// Each chunk goes through kSize, kData and kDataEnd. A size of 0 leads to kTrailer, whose lines
// are dropped up to an empty one, and then to kDone, where further bytes are ignored.
void MjpegStream::feedChunked(std::string_view bytes) {
    while (!bytes.empty() && !failed()) {
        switch (chunk_) {
        case Chunk::kSize:
        case Chunk::kDataEnd:
        case Chunk::kTrailer: {
            const std::size_t lf = bytes.find('\n');
            const std::size_t take = lf == std::string_view::npos ? bytes.size() : lf + 1;
            // A line may be split between two feeds, so its pieces gather here until the LF comes;
            // the bound keeps one that never ends from growing.
            chunkLine_.append(bytes.substr(0, take));
            bytes.remove_prefix(take);
            if (chunkLine_.size() > 256) {
                fail("sent a chunk line longer than 256 bytes");
                return;
            }
            if (lf == std::string_view::npos) return;
            const std::string_view l = trim(std::string_view(chunkLine_).substr(0, chunkLine_.size() - 1));
            if (chunk_ == Chunk::kSize) {
                // What follows a ';' is a chunk extension and is ignored: "1A;x=1" means 26 bytes.
                const std::string_view digits = l.substr(0, l.find(';'));
                uint64_t size = 0;
                const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
                if (ec != std::errc() || end == digits.data()) {
                    fail("sent a malformed chunk size");
                    return;
                }
                chunkLeft_ = size;
                chunk_ = size == 0 ? Chunk::kTrailer : Chunk::kData;
            } else if (chunk_ == Chunk::kDataEnd) {
                if (!l.empty()) {
                    fail("sent a chunk longer than its size");
                    return;
                }
                chunk_ = Chunk::kSize;
            } else if (l.empty()) {
                chunk_ = Chunk::kDone;
            }
            chunkLine_.clear();
            break;
        }
        case Chunk::kData: {
            // Compared as 64-bit numbers, since a chunk may claim more than size_t holds; the
            // result is never more than the bytes at hand.
            const std::size_t take = std::size_t(std::min<uint64_t>(chunkLeft_, bytes.size()));
            feedBody(bytes.substr(0, take));
            bytes.remove_prefix(take);
            chunkLeft_ -= take;
            if (chunkLeft_ == 0) chunk_ = Chunk::kDataEnd;
            break;
        }
        case Chunk::kDone:
        case Chunk::kNone: return;
        }
    }
}

void MjpegStream::feedBody(std::string_view bytes) {
    while (!bytes.empty() && !failed()) {
        // The rest of a part refused by its Content-Length is dropped straight from the input. The
        // buffer is empty by then, so no order is lost.
        if (stage_ == Stage::kSkip) {
            const std::size_t take = std::min(length_, bytes.size());
            bytes.remove_prefix(take);
            length_ -= take;
            if (length_ == 0) stage_ = Stage::kPreamble;
            continue;
        }
        // Never more than one part, a delimiter and a part head held.
        const std::size_t room = limits_.part + limits_.partHead + delimiter_.size() + 8;
        // Zero once the buffer is full, which the check after the steps relies on to notice that
        // nothing can move.
        const std::size_t take = std::min(bytes.size(), room - std::min(room, buffer_.size()));
        buffer_.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        while (step()) {
        }
        if (take == 0 && !bytes.empty() && !failed()) {
            // Nothing could be taken apart from a full buffer: only a part
            // without a length that outgrew its bound does that.
            refuse();
        }
    }
}

bool MjpegStream::findDelimiter(std::size_t& at) {
    at = buffer_.find(delimiter_, searched_);
    if (at != std::string::npos) return true;
    // Goes on where a match could still be incomplete. With 100 bytes held and a delimiter of 10,
    // starts 0 to 90 have been ruled out and the next search begins at 91. Whoever erases from the
    // front of buffer_ must reset searched_ before the next search.
    searched_ = buffer_.size() >= delimiter_.size() ? buffer_.size() - delimiter_.size() + 1 : 0;
    return false;
}

void MjpegStream::refuse() {
    ++refused_;
    // Keep what may be the start of the next delimiter.
    const std::size_t keep = std::min(buffer_.size(), delimiter_.size());
    // Drops the bytes of the part held so far; kSkipToDelimiter then throws away what follows
    // until a delimiter turns up.
    buffer_.erase(0, buffer_.size() - keep);
    searched_ = 0;
    stage_ = Stage::kSkipToDelimiter;
}

// True means that a piece was consumed and another pass may find more; false leaves the stage
// waiting for bytes, or the stream failed.
bool MjpegStream::step() {
    switch (stage_) {
    case Stage::kHead:
    case Stage::kSkip: return false;
    case Stage::kPreamble:
    case Stage::kSkipToDelimiter: {
        std::size_t at = 0;
        if (!findDelimiter(at)) {
            // What precedes a delimiter is nobody's: keep only what may be
            // the start of one.
            if (buffer_.size() > delimiter_.size()) {
                buffer_.erase(0, buffer_.size() - delimiter_.size());
                searched_ = 0;
            }
            return false;
        }
        buffer_.erase(0, at + delimiter_.size());
        searched_ = 0;
        stage_ = Stage::kDelimiterLine;
        return true;
    }
    case Stage::kDelimiterLine: {
        // The rest of the delimiter's line: CR LF, or "--" at the stream's end.
        const std::size_t lf = buffer_.find('\n');
        if (lf == std::string::npos) {
            // The line itself is dropped unread, but one without an end must not fill the buffer.
            if (buffer_.size() > limits_.partHead) fail("sent a boundary line longer than its bound");
            return false;
        }
        buffer_.erase(0, lf + 1);
        stage_ = Stage::kPartHead;
        // Each part starts with no length, so one without the header cannot inherit that of the
        // part before.
        lengthKnown_ = false;
        return true;
    }
    case Stage::kPartHead: {
        std::size_t end = buffer_.find("\r\n\r\n");
        std::size_t endLength = 4;
        if (const std::size_t lf = buffer_.find("\n\n"); lf < end) {
            end = lf;
            endLength = 2;
        }
        // A part with no headers at all starts with its empty line.
        if (buffer_.rfind("\r\n", 0) == 0) {
            end = 0;
            endLength = 2;
        } else if (!buffer_.empty() && buffer_.front() == '\n') {
            end = 0;
            endLength = 1;
        }
        if (end == std::string::npos || end > limits_.partHead) {
            if (end != std::string::npos || buffer_.size() > limits_.partHead) {
                fail("sent a part head longer than " + std::to_string(limits_.partHead) + " bytes");
            }
            return false;
        }
        const std::string text = buffer_.substr(0, end) + "\n";
        std::size_t pos = 0;
        std::string_view line;
        while (nextLine(text, pos, line)) {
            std::string_view value;
            if (!headerValue(line, "content-length", value)) continue;
            uint64_t n = 0;
            const auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            // Only a value that is wholly a number counts. With anything else, or a number too
            // large for 64 bits, the body is ended by the next delimiter as if no length had been
            // given.
            if (ec == std::errc() && p == value.data() + value.size()) {
                lengthKnown_ = true;
                length_ = std::size_t(std::min<uint64_t>(n, SIZE_MAX / 2));
            }
        }
        buffer_.erase(0, end + endLength);
        searched_ = 0;
        if (lengthKnown_ && length_ > limits_.part) {
            ++refused_;
            // Part of the body may have come along with the head. That is dropped here, and
            // length_ keeps what kSkip still has to drop: 20 MB announced with 3 kB buffered
            // leaves 20 MB less 3 kB.
            const std::size_t take = std::min(length_, buffer_.size());
            buffer_.erase(0, take);
            length_ -= take;
            stage_ = length_ == 0 ? Stage::kPreamble : Stage::kSkip;
            return length_ == 0;
        }
        stage_ = Stage::kBody;
        return true;
    }
    case Stage::kBody: {
        std::size_t size = 0;
        std::size_t consumed = 0;
        if (lengthKnown_) {
            // Waiting here cannot get stuck: a length beyond limits_.part was refused at the head,
            // and the buffer has room for more than that.
            if (buffer_.size() < length_) return false;
            size = consumed = length_;
        } else {
            std::size_t at = 0;
            if (!findDelimiter(at)) {
                // The slack of one delimiter allows for a part of just the permitted size whose
                // delimiter has only partly come.
                if (buffer_.size() > limits_.part + delimiter_.size()) refuse();
                return false;
            }
            // `consumed` stops before the delimiter, which stays in the buffer for kPreamble to
            // find. `size` leaves out the line end as well: for "abc\r\n--b" consumed is 5 and
            // size 3.
            size = consumed = at;
            // The line end before the delimiter belongs to it.
            if (size > 0 && buffer_[size - 1] == '\n') --size;
            if (size > 0 && buffer_[size - 1] == '\r') --size;
        }
        // The view points into buffer_, so the erase has to come after the call.
        onPart_(std::string_view(buffer_).substr(0, size));
        buffer_.erase(0, consumed);
        searched_ = 0;
        stage_ = Stage::kPreamble;
        return true;
    }
    }
    return false;
}

// Walks from marker to marker without decoding. Every read is preceded by a check of the size, so
// a truncated picture gives false.
bool readJpegSize(std::string_view jpeg, JpegSize& size) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(jpeg[i]); };
    if (jpeg.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return false;
    std::size_t i = 2;
    while (i + 4 <= jpeg.size()) {
        if (byte(i) != 0xFF) return false;
        const unsigned marker = byte(i + 1);
        if (marker == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
            i += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) return false;  // the end, or the data, before any frame header
        const std::size_t length = std::size_t(byte(i + 2)) << 8 | byte(i + 3);
        if (length < 2) return false;
        // 0xC0 to 0xCF are frame headers except three: 0xC4 defines Huffman tables, 0xC8 is
        // reserved and 0xCC sets arithmetic coding. Taking one of those for a frame would read a
        // false size.
        const bool frameHeader = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frameHeader) {
            // Seven is the length's own two bytes, one for the precision and two each for height
            // and width, in that order.
            if (length < 7 || i + 9 > jpeg.size()) return false;
            size.height = int(std::size_t(byte(i + 5)) << 8 | byte(i + 6));
            size.width = int(std::size_t(byte(i + 7)) << 8 | byte(i + 8));
            return size.width > 0 && size.height > 0;
        }
        // The length counts its own two bytes but not the marker's: a segment at 2 with length 16
        // is followed by the marker at 20.
        i += 2 + length;
    }
    return false;
}

}  // namespace kelvo_check::camera
