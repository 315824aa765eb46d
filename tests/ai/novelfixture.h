#pragma once

#include "data/awaiting.h"
#include "data/printers.h"

#include "ai/appcontextsource.h"
#include "common/fakeclock.h"
#include "data/appdatabase.h"
#include "data/planrepository.h"
#include "data/projectrepository.h"
#include "data/projectsession.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tolvi::test {

// Compares `actual` with the committed golden file byte for byte. With
// TOLVI_WRITE_GOLDEN=1 in the environment the file is written instead (then
// read it through before committing it).
inline void expectGolden(const QString &relative, const QString &actual)
{
    const QString path = fixture(relative);
    if (qEnvironmentVariableIntValue("TOLVI_WRITE_GOLDEN") == 1) {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(actual.toUtf8());
        return;
    }
    EXPECT_EQ(QString::fromUtf8(readFixture(relative)).toStdString(), actual.toStdString()) << relative.toStdString();
}

// A copy of the committed novel fixtures/ai/novel-project, registered in a
// real library database and opened in a session. Its ids:
struct NovelIds
{
    static constexpr char16_t scene[] = u"d656cf22";      // Chapter One / Homecoming
    static constexpr char16_t chapter[] = u"626b3eda";
    static constexpr char16_t hiddenScene[] = u"c1d9a03a"; // Chapter Two (kept out) / The Ledger
    static constexpr char16_t research[] = u"55d9d60d";
    static constexpr char16_t voiceNote[] = u"00cff379";  // named by the steps
    static constexpr char16_t styleTitled[] = u"7ded8476";
    static constexpr char16_t toneNote[] = u"eaebce41";   // flagged
    static constexpr char16_t timeline[] = u"cd1c9653";
    static constexpr char16_t tom[] = u"f81e6aa8";
    static constexpr char16_t jo[] = u"1f2724bc";
    static constexpr char16_t mill[] = u"3b7b1c93";
    static constexpr char16_t silas[] = u"a70cbdbb";
    // Homecoming's paragraphs: hm0000 … hm0005, hm0001 blank.
    static constexpr char16_t target[] = u"hm0003";
};

inline QString id(const char16_t *text) { return QString::fromUtf16(text); }

class NovelProject : public ::testing::Test
{
protected:
    void SetUp() override
    {
        path = dir.filePath(QStringLiteral("Projects/The Mill Race.tolvi"));
        ASSERT_TRUE(copyFixtureFolder(QStringLiteral("ai/novel-project"), path));
        await(session.open(await(projects.registerFolder(path))));
    }

    const format::ProjectFolder &folder() const { return session.folder(); }

    ai::AppContextSource source(std::shared_ptr<const ai::Humaniser> rules = {}, bool humanising = true)
    {
        return ai::AppContextSource(session, plan, ai::folderDocumentReader(session, plan), std::move(rules),
                                    humanising);
    }

    // The standard output of an outside tool run in the project folder.
    QString run(const QString &program, const QStringList &arguments) const
    {
        return runIn(path, program, arguments);
    }

    QTemporaryDir dir;
    FakeClock clock;
    data::AppDatabase db{dir.filePath(QStringLiteral("tolvi.sqlite"))};
    data::ProjectRepository projects{db, dir.filePath(QStringLiteral("Projects")), clock};
    data::ProjectSession session{projects, {}, clock};
    data::PlanRepository plan{session, projects};
    QString path;
};

} // namespace tolvi::test
