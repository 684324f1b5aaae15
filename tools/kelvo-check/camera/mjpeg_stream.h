// An MJPEG stream over HTTP (`multipart/x-mixed-replace`, one JPEG per part,
// as IP cameras and stream servers send it) taken apart as its bytes come,
// without I/O: the response's head, a chunked transfer coding if the server
// uses one, and the parts.  Everything it holds is bounded whatever the
// server sends: a head or a part's head beyond its bound fails the stream,
// a part beyond its bound is passed over unread (and counted), with or
// without a Content-Length.
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_CAMERA_MJPEG_STREAM_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_CAMERA_MJPEG_STREAM_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kelvo_check::camera {

class MjpegStream {
public:
    struct Limits {
        std::size_t head = 16 * 1024;        // the response's status line and headers
        std::size_t partHead = 4 * 1024;     // one part's headers
        std::size_t part = 16 * 1024 * 1024; // one part's body
    };

    // `onPart` is called with each whole part's body, valid during the call.
    MjpegStream(Limits limits, std::function<void(std::string_view)> onPart);

    // Bytes as they came from the connection, in order.
    void feed(std::string_view bytes);

    // The server answered with something else than a stream of parts; why:
    // "answered 404 Not Found", "sent a part head longer than 4096 bytes".
    bool failed() const { return !failure_.empty(); }
    const std::string& failure() const { return failure_; }
    // It answered 200 with another content type (a single picture, a video
    // stream): another reader may understand it.
    bool notMultipart() const { return notMultipart_; }
    // Parts passed over because they were larger than the bound.
    std::size_t partsRefused() const { return refused_; }
    // The bytes it holds now.
    std::size_t held() const { return head_.size() + buffer_.size() + chunkLine_.size(); }

private:
    enum class Stage : uint8_t { kHead, kPreamble, kDelimiterLine, kPartHead, kBody, kSkip, kSkipToDelimiter };
    enum class Chunk : uint8_t { kNone, kSize, kData, kDataEnd, kTrailer, kDone };

    void fail(std::string why) {
        if (failure_.empty()) failure_ = std::move(why);
    }
    void feedHead(std::string_view& bytes);
    bool parseHead(std::string_view head);
    void feedChunked(std::string_view bytes);
    void feedBody(std::string_view bytes);
    // One pass over what is buffered; false when it needs more bytes.
    bool step();
    bool findDelimiter(std::size_t& at);
    void refuse();

    const Limits limits_;
    const std::function<void(std::string_view)> onPart_;
    std::string failure_;
    bool notMultipart_ = false;
    std::size_t refused_ = 0;

    Stage stage_ = Stage::kHead;
    std::string head_;
    std::string delimiter_;   // "--" and the boundary
    std::string buffer_;      // body bytes not yet taken apart
    std::size_t searched_ = 0;  // buffer_ holds no delimiter before this
    std::size_t length_ = 0;  // the part's Content-Length, or what is left to skip
    bool lengthKnown_ = false;

    Chunk chunk_ = Chunk::kNone;
    std::string chunkLine_;
    uint64_t chunkLeft_ = 0;
};

struct JpegSize {
    int width = 0;
    int height = 0;
};

// The picture's size from a JPEG's frame header, read before decoding it;
// nothing when the bytes are no JPEG or have no frame header.
bool readJpegSize(std::string_view jpeg, JpegSize& size);

}  // namespace kelvo_check::camera

#endif
