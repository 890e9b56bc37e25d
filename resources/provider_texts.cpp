// Writes a text file from its template with the providers of the table put
// in: the manual page, the menu entry, the AppStream description and the
// package's description name every provider the table holds.
//
//   provider_texts TEMPLATE OUTPUT [--wrap COLUMNS]
//
// {{provider-options}}   chatgpt|claude|copilot
// {{provider-overrides}} METERLY_CODEX\fR, \fBMETERLY_CLAUDE\fR, \fBMETERLY_COPILOT (roff)
// {{providers-through}}  ChatGPT's through the Codex CLI, Claude's through Claude Code and ...
// {{provider-keywords}}  ChatGPT;Codex;Claude;Claude Code;Copilot;Copilot CLI;
// With --wrap, each paragraph (lines up to a blank one) is filled to COLUMNS.
#include "core/model/Provider.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace meterly;

namespace {

std::vector<const ProviderInfo*> readRows()
{
    std::vector<const ProviderInfo*> rows;
    for (Provider provider : allProviders()) {
        if (readsLive(provider))
            rows.push_back(&info(provider));
    }
    return rows;
}

// The items joined by ", " with " and " before the last.
std::string listed(const std::vector<std::string>& items)
{
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return text;
}

std::string substituted(std::string text)
{
    std::string options, overrides, keywords;
    std::vector<std::string> through;
    for (const ProviderInfo* row : readRows()) {
        options += (options.empty() ? "" : "|") + row->option;
        overrides += (overrides.empty() ? "" : "\\fR, \\fB") + row->tool->overrideVariable;
        keywords += row->displayName + ";" + row->tool->name + ";";
        through.push_back(row->displayName + "'s through " + row->readThrough);
    }
    const std::pair<std::string, std::string> tokens[] = {
        {"{{provider-options}}", options},
        {"{{provider-overrides}}", overrides},
        {"{{providers-through}}", listed(through)},
        {"{{provider-keywords}}", keywords},
    };
    for (const auto& [token, value] : tokens) {
        for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
            text.replace(at, token.size(), value);
    }
    if (text.find("{{") != std::string::npos)
        std::fprintf(stderr, "provider_texts: a token this program does not know is left in the template\n");
    return text;
}

std::string wrapped(const std::string& text, std::size_t columns)
{
    std::istringstream lines(text);
    std::string out, line, paragraph;
    const auto fill = [&] {
        std::istringstream words(paragraph);
        std::string word, current;
        while (words >> word) {
            if (!current.empty() && current.size() + 1 + word.size() > columns) {
                out += current + "\n";
                current.clear();
            }
            current += (current.empty() ? "" : " ") + word;
        }
        if (!current.empty())
            out += current + "\n";
        paragraph.clear();
    };
    while (std::getline(lines, line)) {
        if (line.empty()) {
            fill();
            out += "\n";
        } else {
            paragraph += " " + line;
        }
    }
    fill();
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && !(argc == 5 && std::string(argv[3]) == "--wrap")) {
        std::fprintf(stderr, "usage: provider_texts TEMPLATE OUTPUT [--wrap COLUMNS]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "provider_texts: cannot read %s\n", argv[1]);
        return 1;
    }
    std::ostringstream content;
    content << in.rdbuf();
    std::string text = substituted(content.str());
    if (text.find("{{") != std::string::npos)
        return 1;
    if (argc == 5)
        text = wrapped(text, std::stoul(argv[4]));
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << text;
    return out.good() ? 0 : 1;
}
