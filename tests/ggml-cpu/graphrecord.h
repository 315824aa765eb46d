#pragma once
// The records that tiled_graph_runner writes and the graph tests read: one per
// computed graph (or per expert of one).

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tolvi::tiled::test {

struct GraphRecord {
    enum Flag : uint32_t { WeightsRepacked = 1 };
    std::string name;
    uint64_t workSize = 0;
    uint32_t flags = 0;
    std::vector<float> values;
    std::vector<double> scale; // per value: sum of |weight x activation|
};

inline void writeRecord(FILE *f, const GraphRecord &r)
{
    const uint32_t nameLen = uint32_t(r.name.size());
    const uint64_t n = r.values.size();
    std::fwrite(&nameLen, sizeof nameLen, 1, f);
    std::fwrite(r.name.data(), 1, nameLen, f);
    std::fwrite(&r.workSize, sizeof r.workSize, 1, f);
    std::fwrite(&r.flags, sizeof r.flags, 1, f);
    std::fwrite(&n, sizeof n, 1, f);
    if (n > 0) {
        std::fwrite(r.values.data(), sizeof(float), n, f);
        std::fwrite(r.scale.data(), sizeof(double), n, f);
    }
}

// False at the end of the file or on a cut record.
inline bool readRecord(FILE *f, GraphRecord &r)
{
    uint32_t nameLen = 0;
    uint64_t n = 0;
    if (std::fread(&nameLen, sizeof nameLen, 1, f) != 1 || nameLen > 4096)
        return false;
    r.name.resize(nameLen);
    if (std::fread(r.name.data(), 1, nameLen, f) != nameLen || std::fread(&r.workSize, sizeof r.workSize, 1, f) != 1 ||
        std::fread(&r.flags, sizeof r.flags, 1, f) != 1 || std::fread(&n, sizeof n, 1, f) != 1 || n > (uint64_t(1) << 28))
        return false;
    r.values.resize(n);
    r.scale.resize(n);
    return n == 0 ||
           (std::fread(r.values.data(), sizeof(float), n, f) == n && std::fread(r.scale.data(), sizeof(double), n, f) == n);
}

} // namespace tolvi::tiled::test
