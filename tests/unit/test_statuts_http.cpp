/*
 * Checks that statut_avec_phrase writes the code followed by its standard reason phrase, and
 * "<unknown status code>" for codes without one, such as 306, 499 and 0.
 */
#include <gtest/gtest.h>

#include "core/statuts_http.hpp"

namespace zelk {
namespace {

TEST(StatutsHttp, PhrasesStandard) {
    const std::pair<int, const char*> cas[] = {
        {200, "200 OK"},
        {203, "203 Non-Authoritative Information"},
        {304, "304 Not Modified"},
        {404, "404 Not Found"},
        {425, "425 Too Early"},
        {500, "500 Internal Server Error"},
        {306, "306 <unknown status code>"},
        {499, "499 <unknown status code>"},
        {0, "0 <unknown status code>"},
    };
    for (const auto& [statut, texte] : cas) EXPECT_EQ(statut_avec_phrase(statut), texte);
}

}  // namespace
}  // namespace zelk
