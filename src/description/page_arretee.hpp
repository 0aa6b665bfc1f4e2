#pragma once
// What a window shows in place of a page whose web process kept dying: a
// few words of the program's own, no script, no outside content. The grey
// reads on the dark background of the mini player and on white alike.
namespace zelk {

inline constexpr const char* PAGE_ARRETEE = R"(<!doctype html>
<html lang="fr"><head><meta charset="utf-8"><title>Page arrêtée</title>
<style>body { margin: 0; padding: 16px; font: 14px/1.5 sans-serif; color: #8b919a; }</style>
</head><body><p>La page s'est arrêtée plusieurs fois de suite. Elle sera chargée de nouveau
quand la fenêtre sera affichée.</p></body></html>
)";

}  // namespace zelk
