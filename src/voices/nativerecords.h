#pragma once

// Helpers shared by the engines' worker sides: records written and read as
// little-endian fields at their offsets (never as structs), one arena per
// native call, and the loader's own words when a library or function is
// missing.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace tolvi::voices::detail {

inline void putU64(char *record, int offset, std::uint64_t value)
{
    qToLittleEndian<quint64>(value, record + offset);
}
inline void putPointer(char *record, int offset, const void *pointer)
{
    putU64(record, offset, std::uint64_t(reinterpret_cast<std::uintptr_t>(pointer)));
}
inline void putI32(char *record, int offset, std::int32_t value)
{
    qToLittleEndian<qint32>(value, record + offset);
}
inline void putF32(char *record, int offset, float value)
{
    qToLittleEndian<float>(value, record + offset);
}
inline std::uint64_t u64At(const char *record, int offset)
{
    return qFromLittleEndian<quint64>(record + offset);
}
inline std::int64_t i64At(const char *record, int offset)
{
    return qFromLittleEndian<qint64>(record + offset);
}
inline std::int32_t i32At(const char *record, int offset)
{
    return qFromLittleEndian<qint32>(record + offset);
}
inline double f64At(const char *record, int offset)
{
    return qFromLittleEndian<double>(record + offset);
}

// The records and texts of one native call, freed together when it ends,
// whichever way it ends.
class Arena
{
public:
    Arena() = default;
    Arena(const Arena &) = delete;
    Arena &operator=(const Arena &) = delete;
    ~Arena()
    {
        for (void *block : m_blocks)
            std::free(block);
    }

    char *zeroed(size_t size)
    {
        m_blocks.reserve(m_blocks.size() + 1);
        void *block = std::calloc(size ? size : 1, 1);
        if (!block)
            throw std::bad_alloc();
        m_blocks.push_back(block);
        return static_cast<char *>(block);
    }
    // NUL-terminated UTF-8.
    const char *text(const QString &value)
    {
        const QByteArray utf8 = value.toUtf8();
        char *copy = zeroed(size_t(utf8.size()) + 1);
        std::memcpy(copy, utf8.constData(), size_t(utf8.size()));
        return copy;
    }

private:
    std::vector<void *> m_blocks;
};

// dlerror()'s text, or `fallback` when the loader left none.
inline QString loaderText(const QString &fallback)
{
    const char *text = dlerror();
    return text ? QString::fromLocal8Bit(text) : fallback;
}

inline void *openLibrary(const QString &path)
{
    return dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
}

template<typename F>
bool bind(void *lib, const char *name, F &fn)
{
    fn = reinterpret_cast<F>(dlsym(lib, name));
    return fn != nullptr;
}

} // namespace tolvi::voices::detail
