// A stand-in for ONNX Runtime that offers no API version 17: its GetApi
// gives null for every version, as a release older than 1.17 does for 17.
#include <cstdint>

namespace {

struct ApiBase
{
    const void *(*getApi)(std::uint32_t version);
    const char *(*getVersionString)();
};

const void *getApi(std::uint32_t)
{
    return nullptr;
}

const char *versionString()
{
    return "1.16.3";
}

const ApiBase base{getApi, versionString};

} // namespace

extern "C" __attribute__((visibility("default"))) const ApiBase *OrtGetApiBase()
{
    return &base;
}
