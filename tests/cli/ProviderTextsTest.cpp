#include "cli/DesktopModes.h"
#include "core/reader/BuiltInReaders.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace meterly;

namespace {

// The text with every run of white space one space: the package's
// description is filled to a width.
std::string readFlat(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    std::ostringstream text;
    text << in.rdbuf();
    std::istringstream words(text.str());
    std::string flat, word;
    while (words >> word)
        flat += (flat.empty() ? "" : " ") + word;
    return flat;
}

} // namespace

// Every provider of the table is named in every text that lists them: the
// ones written at build time from the table and --help.
TEST(ProviderTexts, EveryTextNamesEveryProviderOfTheTable)
{
    const std::filesystem::path share = METERLY_GENERATED_SHARE;
    Output help;
    ASSERT_EQ(runHelp(help), 0);
    const std::string manual = readFlat(share / "man/man1/meterly.1");
    const std::string entry = readFlat(share / "applications/meterly.desktop");
    const std::string metainfo = readFlat(share / "metainfo/app.meterly.Meterly.metainfo.xml");
    const std::string package = readFlat(share / "package-description.txt");
    std::string options;
    for (const auto& reader : builtInReaders()) {
        const ProviderInfo& row = info(reader->provider());
        if (!row.tool)
            continue; // detected only: nothing of it is read
        SCOPED_TRACE(row.displayName);
        const std::string through = row.displayName + "'s through " + row.readThrough;
        EXPECT_NE(help.text().find(row.displayName), std::string::npos);
        EXPECT_NE(help.text().find(row.option), std::string::npos);
        EXPECT_NE(manual.find(row.tool->overrideVariable), std::string::npos);
        EXPECT_NE(entry.find(";" + row.displayName + ";" + row.tool->name + ";"), std::string::npos);
        EXPECT_NE(metainfo.find(through), std::string::npos);
        EXPECT_NE(package.find(through), std::string::npos);
        options += (options.empty() ? "" : "|") + row.option;
    }
    EXPECT_NE(manual.find("\\-\\-provider \" " + options + "]"), std::string::npos) << "the manual's --provider list";
    EXPECT_EQ(manual.find("{{"), std::string::npos);
}
