// The console's input, read ahead of the program on a thread of its own.
//
// The program reads one key at a time, and each key may wait for the line
// (a paste goes out at the line's pace: a megabyte takes minutes at 19200
// baud).  Meanwhile the terminal is still read, so that the keys typed during
// a paste are seen at once:
//  - pasted text waits in a bounded buffer (kPasteBound); what does not fit
//    is refused, with one message on standard error for that paste;
//  - a function key, a cursor key or Ctrl+C typed while pasted text still
//    waits breaks the paste off: what waits is dropped (said on standard
//    error) and the key comes next, so F10 ends the program at once;
//  - any other key typed queues behind the paste, in the room kept for typed
//    keys (kTypedRoom).  When that is full (or, for a pipe or a file, when
//    the buffer is), reading pauses until the program takes keys, so that no
//    input that is not pasted is ever lost.
#ifndef ZADEVAZAD_PLATFORM_LINUX_KEY_READER_H
#define ZADEVAZAD_PLATFORM_LINUX_KEY_READER_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/notice_sink.h"
#include "platform/linux/console_in.h"

namespace plat {

class KeyReader {
public:
    static constexpr size_t kPasteBound = 64 * 1024;  // 34 s of line at 19200 baud
    static constexpr size_t kTypedRoom = 1024;

    // Opens the console on `fd` (on the calling thread, the program's: a
    // terminal is switched to its raw mode here) and starts reading it.
    // Notices about pasted text go to `notices` (never waited for: the
    // reader's thread only queues them).  `onReady` is called on the
    // reader's thread whenever a key (or the end) comes to an empty queue.
    KeyReader(int fd, bool utf8Input, sim::NoticeSink& notices, void (*onReady)() = nullptr);
    ~KeyReader();  // stop()
    KeyReader(const KeyReader&) = delete;
    KeyReader& operator=(const KeyReader&) = delete;

    // The next key byte; ConsoleIn::kEnd once the input has ended and every
    // key is taken; ConsoleIn::kWoken as soon as `wakeFd` is readable while
    // no key is at hand.
    int takeKey(int wakeFd);
    // The same without waiting: kNoKey while none is at hand.  Whoever
    // waits elsewhere is woken by `onReady` (see the constructor).
    static constexpr int kNoKey = -3;
    int tryTakeKey();

    // For a wait on something else that a key must end as well: readable
    // once a key (or the end) has come to an empty queue since the last
    // clearReady().  Clear it, then look for a key, then wait: a key that
    // comes after the look makes it readable.
    int readyFd() const { return readyFd_; }
    void clearReady();

    // Ends the reading thread and waits for it: it never waits on input
    // without also waiting on this.  Idempotent.
    void stop();

private:
    void run();
    // With mu_ held; false when stopped meanwhile.  A notice to give once
    // mu_ is released goes to `notice`; `wake` is set when the program may
    // be waiting for this key.
    bool push(uint8_t key, bool pasted, std::unique_lock<std::mutex>& lock, std::string& notice, bool& wake);

    sim::NoticeSink& notices_;
    void (*onReady_)();
    int stopFd_ = -1;   // wakes the reader's wait on the input
    int readyFd_ = -1;  // readable when a key (or the end) has come
    std::unique_ptr<ConsoleIn> in_;

    std::mutex mu_;
    std::condition_variable room_;
    std::deque<uint8_t> keys_;
    uint64_t pushed_ = 0, taken_ = 0;  // keys so far, for where the paste's last byte is
    uint64_t pastedUpTo_ = 0;          // pushed_ after the last pasted byte that was kept
    bool ended_ = false;
    bool stopping_ = false;

    // The reader thread's own.
    bool inPaste_ = false;       // the last key came from a paste
    bool pasteRefused_ = false;  // this paste has had its notice
    bool secondByte_ = false;    // the next typed key is an extended key's code

    std::thread thread_;
};

}  // namespace plat

#endif
