#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace tolvi::data {
struct OpenProject;
}
namespace tolvi::format {
struct CodexEntry;
}

namespace tolvi::app {

// What background rendering depends on, as text compared between states:
// a change of the text means some pieces are read with other voices now.

// For every character entry of the codex in its order: id "=" voice "/"
// voice engine, joined with ",".
QString characterVoiceSignature(const QList<format::CodexEntry> &codex);

// The project id, its narrator, narrator engine and narrator voice, joined
// with "|", then for every node of the flattened binder that has a narrator
// of its own, "|" node id "=" that narrator. Without a project, the four
// absent markers alone.
QString narratorSignature(const std::optional<data::OpenProject> &project);

// Passes a value only when it differs from the one passed before; the first
// value passes unless told to skip it.
template<typename T>
class Distinct
{
public:
    explicit Distinct(bool skipFirst = false) : m_skipFirst(skipFirst) {}

    bool pass(const T &value)
    {
        if (m_seen && m_last == value)
            return false;
        const bool first = !m_seen;
        m_seen = true;
        m_last = value;
        return !(first && m_skipFirst);
    }

private:
    bool m_skipFirst;
    bool m_seen = false;
    T m_last{};
};

} // namespace tolvi::app
