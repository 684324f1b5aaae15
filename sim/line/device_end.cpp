#include "sim/line/device_end.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "sim/wire/line_timing.h"

namespace sim {

namespace {

struct StandardSpeed {
    speed_t code;
    double baud;
};

// Every standard speed that 115200 divided by a whole number can come near.
constexpr StandardSpeed kStandardSpeeds[] = {
    {B50, 50},     {B75, 75},     {B110, 110},     {B134, 134.5},   {B150, 150},     {B200, 200},
    {B300, 300},   {B600, 600},   {B1200, 1200},   {B1800, 1800},   {B2400, 2400},   {B4800, 4800},
    {B9600, 9600}, {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200},
};

// Far less than the few percent that a receiver takes in its stride: within
// it the divisor simply is that speed (857 for 134.5, 1047 for 110).
constexpr double kSameSpeedTolerance = 0.01;

constexpr uint8_t kModemLinesPresent = kModemCts | kModemDsr | kModemDcd;

// Where the device is missing rather than wrong: it may come (back).
bool meansGone(int error) { return error == ENOENT || error == ENODEV || error == ENXIO || error == EIO; }

// A device without modem lines (a pty) answers these; nothing to tell.
bool meansNoModemLines(int error) { return error == ENOTTY || error == EINVAL; }

void makeRaw(termios& t) {
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~tcflag_t(CRTSCTS);
    t.c_iflag &= ~tcflag_t(IXOFF | IXANY);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

int setTermios(int fd, int when, const termios& t) {
    int rc;
    do rc = tcsetattr(fd, when, &t);
    while (rc != 0 && errno == EINTR);
    return rc;
}

}  // namespace

DeviceSpeed deviceSpeedFor(uint32_t divisor) {
    const double wanted = double(kBaudAtDivisorOne) / (divisor ? divisor : kDivisorOfZero);
    const StandardSpeed* best = &kStandardSpeeds[0];
    for (const auto& s : kStandardSpeeds)
        if (std::fabs(std::log(wanted / s.baud)) < std::fabs(std::log(wanted / best->baud))) best = &s;
    return {best->code, uint32_t(best->baud), std::fabs(wanted / best->baud - 1) <= kSameSpeedTolerance};
}

termios deviceTermios(const termios& own, const LineSettings& s) {
    termios t = own;
    makeRaw(t);
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    switch (s.dataBits) {
        case 5: t.c_cflag |= CS5; break;
        case 6: t.c_cflag |= CS6; break;
        case 7: t.c_cflag |= CS7; break;
        default: t.c_cflag |= CS8; break;
    }
    switch (s.parity) {
        case 'O': t.c_cflag |= PARENB | PARODD; break;
        case 'E': t.c_cflag |= PARENB; break;
        case 'M': t.c_cflag |= PARENB | CMSPAR | PARODD; break;
        case 'S': t.c_cflag |= PARENB | CMSPAR; break;
        default: break;
    }
    if (s.stopBits == 2) t.c_cflag |= CSTOPB;
    const speed_t speed = deviceSpeedFor(effectiveDivisor(s)).code;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    return t;
}

// ---- the line clock's side -------------------------------------------------

DeviceEnd::DeviceEnd(std::string name, std::string path) : name_(std::move(name)), path_(std::move(path)) {
    int fd = -1;
    std::string error;
    switch (openDevice(fd, saved_, error)) {
        case OpenResult::kOpen:
            fd_ = fd;
            connected_ = true;
            wasConnected_ = true;
            pollModemLines();
            break;
        case OpenResult::kBusy:
            std::fprintf(stderr, "%s: %s is in use by another program; the line leads nowhere\n", name_.c_str(),
                         path_.c_str());
            return;
        case OpenResult::kFailed:
            std::fprintf(stderr, "%s: cannot open %s: %s; the line leads nowhere\n", name_.c_str(), path_.c_str(),
                         error.c_str());
            return;
        case OpenResult::kGone:
            std::fprintf(stderr, "%s: cannot open %s: %s; the line leads nowhere until it appears\n", name_.c_str(),
                         path_.c_str(), error.c_str());
            break;
    }
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    io_ = std::thread([this] { run(); });
}

DeviceEnd::~DeviceEnd() {
    if (io_.joinable()) {
        {
            std::lock_guard lock(mu_);
            stopping_ = true;
        }
        signalThread();
        io_.join();
    }
    {
        std::lock_guard device(deviceMu_);
        const int fd = fd_.exchange(-1);
        if (fd >= 0) {
            if (!closed_) restoreDevice(fd, TCSADRAIN);
            ::close(fd);
        }
    }
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool DeviceEnd::connected() const {
    std::lock_guard lock(mu_);
    return connected_;
}

void DeviceEnd::attach(std::function<void()> wake) {
    std::lock_guard lock(mu_);
    wake_ = std::move(wake);
}

void DeviceEnd::fromUart(uint8_t byte, Nanos) {
    {
        std::lock_guard lock(mu_);
        if (!connected_) return;
        ops_.push_back({false, byte, {}, {}});
    }
    signalThread();
}

std::optional<uint8_t> DeviceEnd::toUart(Nanos) {
    std::lock_guard lock(mu_);
    if (incoming_.empty()) return std::nullopt;
    const uint8_t byte = incoming_.front();
    incoming_.pop_front();
    return byte;
}

void DeviceEnd::settingsChanged(const LineSettings& settings) {
    {
        std::lock_guard lock(mu_);
        latest_ = settings;
        haveSettings_ = true;
        if (!connected_) return;
        Op op{true, 0, settings, Clock::now()};
        if (!ops_.empty() && ops_.back().isSettings) ops_.back() = op;
        else ops_.push_back(op);
    }
    signalThread();
}

uint8_t DeviceEnd::modemLines() const {
    std::lock_guard lock(mu_);
    return connected_ ? modemLines_ : 0;
}

// On the way out after a signal: the device gets its own settings back at
// once.  A settings change in progress may hold the device for the bytes
// before it to drain; that is waited for, but only so long.
void DeviceEnd::close() {
    std::unique_lock device(deviceMu_, std::defer_lock);
    (void)device.try_lock_for(kCloseWait);
    closed_ = true;
    const int fd = fd_;
    if (fd >= 0) restoreDevice(fd, TCSANOW);
}

void DeviceEnd::signalThread() {
    uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
}

void DeviceEnd::callWake() {
    std::function<void()> wake;
    {
        std::lock_guard lock(mu_);
        wake = wake_;
    }
    if (wake) wake();
}

// ---- the device's thread -----------------------------------------------------

DeviceEnd::OpenResult DeviceEnd::openDevice(int& fd, termios& saved, std::string& error) const {
    fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        error = std::strerror(e);
        return meansGone(e) ? OpenResult::kGone : OpenResult::kFailed;
    }
    OpenResult result = OpenResult::kOpen;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        result = errno == EWOULDBLOCK ? OpenResult::kBusy : OpenResult::kFailed;
        error = std::strerror(errno);
    } else if (tcgetattr(fd, &saved) != 0) {
        result = meansGone(errno) ? OpenResult::kGone : OpenResult::kFailed;
        error = std::string("not a serial device (") + std::strerror(errno) + ")";
    } else {
        // Raw at once, so that nothing the device sends is taken for line
        // editing before the UART's settings arrive.
        termios raw = saved;
        makeRaw(raw);
        (void)setTermios(fd, TCSANOW, raw);
    }
    if (result != OpenResult::kOpen) {
        ::close(fd);
        fd = -1;
    }
    return result;
}

void DeviceEnd::run() {
    std::deque<Op> work;
    std::vector<uint8_t> sending;
    Clock::time_point nextModemPoll = Clock::now() + kModemPollInterval;
    std::optional<Clock::time_point> finalDeadline;
    bool reportedBusy = false;
    while (!closed_) {
        bool stopping;
        {
            std::lock_guard lock(mu_);
            stopping = stopping_;
            for (const Op& op : ops_) {
                if (op.isSettings && !work.empty() && work.back().isSettings) work.back() = op;
                else work.push_back(op);
            }
            ops_.clear();
        }
        const int fd = fd_;
        if (fd < 0) {
            work.clear();
            sending.clear();
            if (stopping) return;
            pollfd wakeUp{wakeFd_, POLLIN, 0};
            if (poll(&wakeUp, 1, int(kReconnectInterval.count())) > 0) {
                uint64_t count;
                (void)!read(wakeFd_, &count, sizeof count);
            }
            {
                std::lock_guard lock(mu_);
                if (stopping_) return;
            }
            tryReconnect(reportedBusy);
            continue;
        }

        Clock::time_point now = Clock::now();
        if (stopping && !finalDeadline) finalDeadline = now + kFinalWriteLimit;
        // Bytes in line order; settings once the bytes before them are
        // written and they have held for a moment (or a byte follows).
        while (!work.empty()) {
            const Op& op = work.front();
            if (!op.isSettings) {
                sending.push_back(op.byte);
                work.pop_front();
                continue;
            }
            if (!sending.empty()) break;
            if (work.size() == 1 && !stopping && now < op.at + kSettleTime) break;
            applySettings(op.settings);
            work.pop_front();
        }
        if (finalDeadline && ((sending.empty() && work.empty()) || now >= *finalDeadline)) return;

        Clock::time_point until = modemStatusWorks_ ? nextModemPoll : now + kReconnectInterval;
        if (!work.empty() && work.front().isSettings && sending.empty())
            until = std::min(until, work.front().at + kSettleTime);
        if (finalDeadline) until = std::min(until, *finalDeadline);
        const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        pollfd fds[2] = {{fd, short(POLLIN | (sending.empty() ? 0 : POLLOUT)), 0}, {wakeFd_, POLLIN, 0}};
        if (poll(fds, 2, int(std::max<int64_t>(0, waitMs))) < 0) {
            if (errno == EINTR) continue;
            lose(std::strerror(errno));
            continue;
        }
        if (fds[1].revents & POLLIN) {
            uint64_t count;
            (void)!read(wakeFd_, &count, sizeof count);
        }
        constexpr short kHangUp = POLLHUP | POLLERR | POLLNVAL;
        if (fds[0].revents & (POLLIN | kHangUp)) {
            // After a hang-up, what the device sent before it is still read.
            uint8_t buf[4096];
            const ssize_t n = read(fd, buf, sizeof buf);
            const int error = errno;
            if (n > 0) {
                noteSpeedInUse();
                {
                    std::lock_guard lock(mu_);
                    incoming_.insert(incoming_.end(), buf, buf + n);
                }
                callWake();
            } else if (n == 0) {
                lose("end of file");
                continue;
            } else if (error != EAGAIN && error != EINTR) {
                lose(std::strerror(error));
                continue;
            } else if (fds[0].revents & kHangUp) {
                lose("hung up");
                continue;
            }
        }
        if (!sending.empty() && (fds[0].revents & POLLOUT)) {
            const ssize_t n = write(fd, sending.data(), sending.size());
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                lose(std::strerror(errno));
                continue;
            }
            if (n > 0) {
                noteSpeedInUse();
                sending.erase(sending.begin(), sending.begin() + n);
            }
        }
        if (modemStatusWorks_ && Clock::now() >= nextModemPoll) {
            pollModemLines();
            nextModemPoll = Clock::now() + kModemPollInterval;
        }
    }
}

void DeviceEnd::tryReconnect(bool& reportedBusy) {
    int fd = -1;
    termios saved{};
    std::string error;
    switch (openDevice(fd, saved, error)) {
        case OpenResult::kOpen:
            break;
        case OpenResult::kBusy:
            if (!reportedBusy)
                std::fprintf(stderr, "%s: %s is back but in use by another program; waiting for it\n", name_.c_str(),
                             path_.c_str());
            reportedBusy = true;
            return;
        default:
            return;  // still away; that has been reported
    }
    {
        std::lock_guard device(deviceMu_);
        if (closed_) {
            ::close(fd);
            return;
        }
        saved_ = saved;
        fd_ = fd;
    }
    reportedBusy = false;
    haveApplied_ = false;
    breakApplied_ = false;
    modemStatusWorks_ = true;
    reportedModemControl_ = false;

    LineSettings settings;
    bool haveSettings;
    {
        std::lock_guard lock(mu_);
        settings = latest_;
        haveSettings = haveSettings_;
    }
    if (haveSettings) applySettings(settings);
    pollModemLines();
    {
        std::lock_guard lock(mu_);
        connected_ = true;
        // A change that came while the settings went on goes after them.
        if (haveSettings_ && (!haveSettings || !(latest_ == settings)))
            ops_.push_back({true, 0, latest_, Clock::now()});
    }
    if (wasConnected_)
        std::fprintf(stderr, "%s: %s is back; the line is connected again\n", name_.c_str(), path_.c_str());
    else
        std::fprintf(stderr, "%s: %s is there now; the line is connected\n", name_.c_str(), path_.c_str());
    wasConnected_ = true;
    callWake();
}

void DeviceEnd::lose(const std::string& why) {
    {
        std::lock_guard device(deviceMu_);
        const int fd = fd_.exchange(-1);
        if (fd >= 0) {
            restoreDevice(fd, TCSANOW);
            ::close(fd);
        }
    }
    {
        std::lock_guard lock(mu_);
        connected_ = false;
        ops_.clear();
    }
    std::fprintf(stderr, "%s: %s has gone away (%s); the line leads nowhere until it is back\n", name_.c_str(),
                 path_.c_str(), why.c_str());
    callWake();
}

void DeviceEnd::applySettings(const LineSettings& settings) {
    const termios t = deviceTermios(saved_, settings);
    std::lock_guard device(deviceMu_);
    const int fd = fd_;
    if (closed_ || fd < 0) return;
    // Setting the speed can move DTR and RTS on some drivers; they are put
    // where the UART has them before and after.
    applyModemControl(fd, settings);
    if (setTermios(fd, TCSADRAIN, t) != 0) {
        if (!reportedApplyError_ && errno != EIO)
            std::fprintf(stderr, "%s: cannot set %s to %u baud %u%c%u: %s\n", name_.c_str(), path_.c_str(),
                         unsigned(deviceSpeedFor(effectiveDivisor(settings)).baud), unsigned(settings.dataBits),
                         settings.parity, unsigned(settings.stopBits), std::strerror(errno));
        reportedApplyError_ = true;
    } else {
        reportedApplyError_ = false;
    }
    applyModemControl(fd, settings);
    if (settings.breakOn != breakApplied_) {
        if (ioctl(fd, settings.breakOn ? TIOCSBRK : TIOCCBRK) != 0 && !meansNoModemLines(errno) && errno != EIO &&
            !reportedModemControl_) {
            std::fprintf(stderr, "%s: cannot set the break on %s: %s\n", name_.c_str(), path_.c_str(),
                         std::strerror(errno));
            reportedModemControl_ = true;
        }
        breakApplied_ = settings.breakOn;
    }
    applied_ = settings;
    haveApplied_ = true;
}

void DeviceEnd::applyModemControl(int fd, const LineSettings& settings) {
    const int raise = (settings.dtr ? TIOCM_DTR : 0) | (settings.rts ? TIOCM_RTS : 0);
    const int lower = (TIOCM_DTR | TIOCM_RTS) & ~raise;
    for (auto [request, bits] : {std::pair{TIOCMBIS, raise}, std::pair{TIOCMBIC, lower}}) {
        if (bits == 0 || ioctl(fd, request, &bits) == 0) continue;
        if (meansNoModemLines(errno) || errno == EIO || reportedModemControl_) continue;
        std::fprintf(stderr, "%s: cannot set DTR and RTS on %s: %s\n", name_.c_str(), path_.c_str(),
                     std::strerror(errno));
        reportedModemControl_ = true;
    }
}

void DeviceEnd::pollModemLines() {
    const int fd = fd_;
    if (fd < 0) return;
    uint8_t lines = kModemLinesPresent;
    int status = 0;
    if (modemStatusWorks_) {
        if (ioctl(fd, TIOCMGET, &status) == 0) {
            lines = uint8_t(((status & TIOCM_CTS) ? kModemCts : 0) | ((status & TIOCM_DSR) ? kModemDsr : 0) |
                            ((status & TIOCM_RI) ? kModemRi : 0) | ((status & TIOCM_CD) ? kModemDcd : 0));
        } else if (meansNoModemLines(errno)) {
            modemStatusWorks_ = false;  // a line without them counts as one that is there
        } else {
            return;
        }
    }
    bool changed;
    {
        std::lock_guard lock(mu_);
        changed = connected_ && modemLines_ != lines;
        modemLines_ = lines;
    }
    if (changed) callWake();
}

void DeviceEnd::noteSpeedInUse() {
    if (!haveApplied_) return;
    const uint32_t divisor = effectiveDivisor(applied_);
    const DeviceSpeed speed = deviceSpeedFor(divisor);
    if (speed.exact || !speedsNoted_.insert(divisor).second) return;
    std::fprintf(stderr, "%s: %u/%u = %.1f baud is no standard speed; %s runs at %u baud instead\n", name_.c_str(),
                 unsigned(kBaudAtDivisorOne), unsigned(divisor), baudOf(applied_), path_.c_str(),
                 unsigned(speed.baud));
}

void DeviceEnd::restoreDevice(int fd, int when) { (void)setTermios(fd, when, saved_); }

}  // namespace sim
