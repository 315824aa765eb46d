#include "engineinfo.h"

using namespace Qt::StringLiterals;

namespace tolvi::voices {

QString EngineInfo::oneLine() const
{
    return label + u" · "_s + name;
}

bool EngineInfo::operator==(const EngineInfo &other) const
{
    return id == other.id && state == other.state && size == other.size && cant == other.cant
        && caution == other.caution && onDisk == other.onDisk;
}

} // namespace tolvi::voices
