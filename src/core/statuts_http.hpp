#pragma once
// The standard reason phrases of HTTP status codes: the one table of them.
#include <string>

namespace zelk {

// "Not Found" for 404; "<unknown status code>" for a number without a
// standard reason phrase.
std::string phrase_de_statut(int statut);
// "404 Not Found": the form of a status in the log and in error texts.
std::string statut_avec_phrase(int statut);

}  // namespace zelk
