/*
 * Maps the two built-in voice ids to names and engine references, and answers whether those voices
 * are present through one replaceable check shared by the whole process. fallback asks that check
 * through here() on each call, so its answer can change after setHere.
 */
#include "builtinvoices.h"

#include "voices/zezuzezovoiceengineport.h"

using namespace Qt::StringLiterals;

namespace tolvi::voicelib {

namespace {

std::function<bool()> &hereCheck()
{
    static std::function<bool()> check = [] { return false; };
    return check;
}

} // namespace

bool BuiltinVoices::isBuiltin(QStringView id)
{
    return id == m2 || id == f2;
}

QString BuiltinVoices::nameOf(QStringView id)
{
    return id == f2 ? u"Ultralight female"_s : u"Ultralight male"_s;
}

std::optional<voices::VoiceReference> BuiltinVoices::reference(QStringView id)
{
    using pronunciation::ZezuZezoVoice;
    using pronunciation::ZezuZezoVoiceEnginePort;
    if (id == m2)
        return ZezuZezoVoiceEnginePort::reference(ZezuZezoVoice::m2);
    if (id == f2)
        return ZezuZezoVoiceEnginePort::reference(ZezuZezoVoice::f2);
    return std::nullopt;
}

std::optional<QString> BuiltinVoices::fallback()
{
    if (here())
        return m2.toString();
    return std::nullopt;
}

bool BuiltinVoices::here()
{
    return hereCheck()();
}

void BuiltinVoices::setHere(std::function<bool()> check)
{
    // Calling an empty std::function throws, so an empty check becomes one that answers false and
    // here() can call it untested.
    if (!check)
        check = [] { return false; };
    hereCheck() = std::move(check);
}

} // namespace tolvi::voicelib
