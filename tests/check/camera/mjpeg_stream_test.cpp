// The MJPEG-over-HTTP stream taken apart without I/O: every way servers
// frame their parts, fed whole and a byte at a time, and the bounds held
// against a server that sends too much.
#include "tools/kelvo-check/camera/mjpeg_stream.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <string>
#include <vector>

namespace kelvo_check::camera {
namespace {

// The callback holds `this`, so a Collected must stay where it was built: a copy's stream would
// still add to the first one's parts. Each view is copied into a string, so the part need not
// outlive the call.
struct Collected {
    std::vector<std::string> parts;
    MjpegStream stream;
    explicit Collected(MjpegStream::Limits limits = {})
        : stream(limits, [this](std::string_view p) { parts.emplace_back(p); }) {}
};

std::string head(const std::string& contentType, bool chunked = false) {
    return "HTTP/1.1 200 OK\r\nServer: test\r\nContent-Type: " + contentType +
           (chunked ? "\r\nTransfer-Encoding: chunked" : "") + "\r\n\r\n";
}

// The line end after the body is not counted in Content-Length; without a length it belongs to the
// delimiter that follows, and the reader has to keep it out of the body.
std::string part(const std::string& body, bool withLength, const std::string& delimiter = "--frame") {
    return delimiter + "\r\nContent-Type: image/jpeg\r\n" +
           (withLength ? "Content-Length: " + std::to_string(body.size()) + "\r\n" : "") + "\r\n" + body + "\r\n";
}

// Cuts the body into chunks of `size` bytes, the last one shorter, and closes with the zero chunk.
// Ten bytes at size 7 become chunks headed 7;ext=1 and 3;ext=1, then 0. The extension is there for
// the reader to skip. `size` must not be 0, or the loop never advances.
std::string chunked(const std::string& body, std::size_t size) {
    std::string out;
    for (std::size_t i = 0; i < body.size(); i += size) {
        const std::string piece = body.substr(i, size);
        char hex[16];
        // Chunk sizes are hexadecimal: 16 bytes are headed 10.
        std::snprintf(hex, sizeof hex, "%zx", piece.size());
        out += std::string(hex) + ";ext=1\r\n" + piece + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// Bodies with the bytes a delimiter is made of, and one empty.
const std::vector<std::string> kBodies = {"\xFF\xD8 first -- \r\n--fram body", "", std::string(3000, '-') + "x"};

struct Framing {
    const char* name;
    std::string bytes;
};

// Every framing carries kBodies, so one expected value serves them all. Without a Content-Length,
// only the delimiter at the very end completes the last part; the quoted, chunked and some other
// cases leave it out, so there the length alone must complete it. Chunks of 7 bytes cut through
// heads and bodies: the first holds just "--frame", the second starts with the line end after it.
std::vector<Framing> framings() {
    std::string withLength, withoutLength, bareBoundary;
    for (const auto& b : kBodies) {
        withLength += part(b, true);
        withoutLength += part(b, false);
        // The delimiter is the same as in the other cases; only the head differs, naming the
        // boundary with its dashes. The parts must then be found at --frame, not at ----frame.
        bareBoundary += part(b, true, "--frame");
    }
    return {
        {"Content-Length", head("multipart/x-mixed-replace; boundary=frame") + withLength + "--frame--\r\n"},
        {"no Content-Length", head("multipart/x-mixed-replace;boundary=frame") + withoutLength + "--frame\r\n"},
        {"quoted boundary", head("multipart/x-mixed-replace; boundary=\"frame\"") + withLength},
        {"boundary named with its dashes", head("multipart/x-mixed-replace; boundary=--frame") + bareBoundary},
        {"chunked", head("multipart/x-mixed-replace; boundary=frame", true) + chunked(withLength, 7)},
        {"preamble and bare LF", "HTTP/1.0 200 OK\nContent-Type: multipart/x-mixed-replace; boundary=frame\n\nnoise\r\n" +
                                     withLength},
    };
}

TEST(MjpegStream, EveryFramingGivesTheBodiesWholeOrByteByByte) {
    for (const Framing& f : framings()) {
        for (const bool byByte : {false, true}) {
            Collected c;
            if (byByte) {
                // Each call ends inside a delimiter, a head or a chunk size sooner or later, so
                // the stream must carry its state over. The view points at a loop variable, so
                // whatever is needed later has to be copied.
                for (char b : f.bytes) c.stream.feed(std::string_view(&b, 1));
            } else {
                c.stream.feed(f.bytes);
            }
            EXPECT_FALSE(c.stream.failed()) << f.name << ": " << c.stream.failure();
            EXPECT_EQ(c.parts, kBodies) << f.name << (byByte ? ", byte by byte" : ", whole");
        }
    }
}

TEST(MjpegStream, AnswersThatAreNoStreamSayWhat) {
    struct Case {
        std::string bytes;
        std::string failure;
        bool notMultipart;
    };
    // Messages are compared whole. The escape byte 0x1B in the 401 answer must come out as the two
    // characters ^[, not raw. Only image/jpeg counts as not multipart: the answer without a
    // boundary is multipart, though of no use.
    const Case cases[] = {
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", "answered 404 Not Found", false},
        {"HTTP/1.1 401 Unauthorized\x1b[2J\r\n\r\n", "answered 401 Unauthorized^[[2J", false},
        {head("image/jpeg") + "\xFF\xD8", "sends image/jpeg, not an MJPEG stream (multipart/x-mixed-replace)", true},
        {head("multipart/x-mixed-replace"), "sends a multipart stream with no usable boundary", false},
        {"SSH-2.0-OpenSSH\r\n\r\n", "answered with no HTTP response", false},
    };
    for (const Case& c : cases) {
        Collected s;
        s.stream.feed(c.bytes);
        EXPECT_EQ(s.stream.failure(), c.failure);
        EXPECT_EQ(s.stream.notMultipart(), c.notMultipart) << c.failure;
        EXPECT_TRUE(s.parts.empty());
    }
}

// Whatever the server sends, the stream holds at most a part, its head and
// a delimiter; a part beyond the bound is passed over, and the next one is
// taken again.
TEST(MjpegStream, TooLargePartsArePassedOverWithinTheBound) {
    MjpegStream::Limits limits;
    limits.part = 1000;
    const std::size_t bound = limits.part + limits.partHead + 64;
    for (const bool withLength : {true, false}) {
        Collected c(limits);
        c.stream.feed(head("multipart/x-mixed-replace; boundary=frame"));
        std::string huge = part(std::string(50'000, 'x'), withLength);
        std::size_t most = 0;
        // held() can only be read between calls, so the part goes in as 151 pieces of up to 333
        // bytes; in a single call the most held on the way would go unseen.
        for (std::size_t i = 0; i < huge.size(); i += 333) {
            c.stream.feed(std::string_view(huge).substr(i, 333));
            most = std::max(most, c.stream.held());
        }
        // Without a length, "small" is complete only when the next delimiter arrives, so one is
        // added in both cases.
        c.stream.feed(part("small", withLength) + "--frame\r\n");
        EXPECT_LE(most, bound) << (withLength ? "with" : "without") << " a length";
        EXPECT_EQ(c.stream.partsRefused(), 1u);
        EXPECT_EQ(c.parts, std::vector<std::string>{"small"});
        EXPECT_FALSE(c.stream.failed());
    }
    // A head that never ends fails once it passes its bound.
    Collected c;
    // No blank line ever comes, so the length alone must fail it: 20,020 bytes in one call,
    // against a limit of 16,384.
    c.stream.feed("HTTP/1.1 200 OK\r\nX: " + std::string(20'000, 'a'));
    EXPECT_EQ(c.stream.failure(), "sent a response head longer than 16384 bytes");
    EXPECT_LE(c.stream.held(), 16'384u + 4);
}

TEST(JpegSize, ReadFromTheFrameHeaderBeforeDecoding) {
    std::vector<uint8_t> bytes;
    // Rows come first: 37 is the height and 123 the width, unequal so that a swap of the two would
    // show.
    ASSERT_TRUE(cv::imencode(".jpg", cv::Mat(37, 123, CV_8UC3, cv::Scalar(1, 2, 3)), bytes));
    const std::string jpeg(bytes.begin(), bytes.end());
    JpegSize size;
    ASSERT_TRUE(readJpegSize(jpeg, size));
    EXPECT_EQ(size.width, 123);
    EXPECT_EQ(size.height, 37);
    // Cut before the frame header, not a JPEG, or a header that claims a
    // marker's length beyond the bytes.
    for (const std::string& bad : {jpeg.substr(0, 20), std::string("GIF89a....."), std::string("\xFF\xD8\xFF\xE0\xFF\xFF", 6)})
        EXPECT_FALSE(readJpegSize(bad, size));
}

}  // namespace
}  // namespace kelvo_check::camera
