// The programs' side of live_view.h: the module is loaded on the first view
// and stays for the rest of the run (views made by it may live until then).
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdio>
#include <stdexcept>

#include "base/notice_sink.h"
#include "base/visible_text.h"
#include "sim/view/camera_stream.h"
#include "sim/view/live_view.h"

namespace sim::view {
namespace {

struct Module {
    LiveViewModuleListen listen = nullptr;
    LiveViewModuleStart start = nullptr;
    CameraStreamModuleListen cameraStream = nullptr;
    std::string error;  // why there is none
};

std::string realPath(const char* path) {
    char resolved[PATH_MAX];
    return realpath(path, resolved) ? std::string(resolved) : std::string();
}

// The module of the build folder for a program that runs from it (the folder
// is then as much the user's own as the program is), otherwise the one
// installed beside the program.
std::string modulePath() {
    const std::string program = realPath("/proc/self/exe");
    const std::string buildTree = realPath(ZAD_BUILD_TREE);
    if (!program.empty() && !buildTree.empty() && program.compare(0, buildTree.size() + 1, buildTree + "/") == 0)
        return ZAD_VIEW_MODULE_IN_BUILD;
    const std::string folder = program.substr(0, program.rfind('/') + 1);
    return folder + ZAD_VIEW_MODULE_BESIDE_INSTALLED;
}

Module load() {
    Module m;
    const std::string path = modulePath();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        m.error = "cannot load the live view (" + std::string(why ? why : path) + ")";
        return m;
    }
    auto abi = reinterpret_cast<LiveViewModuleAbi>(dlsym(handle, kLiveViewModuleAbiSymbol));
    if (!abi || abi() != kLiveViewModuleAbi) {
        m.error = "the live view in " + path + " belongs to another build";
        return m;
    }
    auto useNotices = reinterpret_cast<LiveViewModuleNotices>(dlsym(handle, kLiveViewModuleNoticesSymbol));
    if (!useNotices) {
        m.error = "the live view in " + path + " lacks its entry points";
        return m;
    }
    useNotices(notices());
    m.listen = reinterpret_cast<LiveViewModuleListen>(dlsym(handle, kLiveViewModuleListenSymbol));
    m.start = reinterpret_cast<LiveViewModuleStart>(dlsym(handle, kLiveViewModuleStartSymbol));
    m.cameraStream = reinterpret_cast<CameraStreamModuleListen>(dlsym(handle, kCameraStreamModuleListenSymbol));
    if (!m.listen || !m.start || !m.cameraStream) m.error = "the live view in " + path + " lacks its entry points";
    return m;
}

// Loaded once, by whichever thread first opens a view.
const Module& module() {
    static const Module m = load();
    return m;
}

}  // namespace

std::unique_ptr<LiveView> LiveView::listen(const ViewAddress& address) {
    const Module& m = module();
    if (!m.error.empty()) throw std::runtime_error(m.error);
    std::string error;
    std::unique_ptr<LiveView> view(m.listen(address, error));
    if (!view) throw std::runtime_error(error);
    return view;
}

std::unique_ptr<LiveView> LiveView::start(const std::string& setting, const std::string& address, bool announce) {
    const Module& m = module();
    if (!m.error.empty()) {
        notice("%s: %s; no live view\n", setting.c_str(), visibleText(m.error).c_str());
        return nullptr;
    }
    return std::unique_ptr<LiveView>(m.start(setting, address, announce));
}

std::unique_ptr<CameraStream> CameraStream::listen(const ViewAddress& address) {
    const Module& m = module();
    if (!m.error.empty()) throw std::runtime_error(m.error);
    std::string error;
    std::unique_ptr<CameraStream> stream(m.cameraStream(address, error));
    if (!stream) throw std::runtime_error(error);
    return stream;
}

}  // namespace sim::view
