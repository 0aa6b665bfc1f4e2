#pragma once
// What the program asks of the web view host: labelled windows with web
// views, events and scripts sent to pages, and the end of the program.
// Every operation may be called from any thread; the host carries it to its
// main loop and waits for the outcome.
#include <expected>
#include <functional>
#include <string>

#include "core/json.hpp"

namespace zelk {

using Resultat = std::expected<void, std::string>;

class Hote {
  public:
    virtual ~Hote() = default;

    virtual bool fenetre_existe(const std::string& label) = 0;
    virtual Resultat afficher(const std::string& label) = 0;
    virtual Resultat masquer(const std::string& label) = 0;
    virtual Resultat donner_focus(const std::string& label) = 0;
    virtual Resultat restaurer(const std::string& label) = 0;  // out of the minimised state
    virtual std::expected<bool, std::string> est_visible(const std::string& label) = 0;

    // Sends a named event with its payload to every page that has the page
    // interface.
    virtual void emettre(const std::string& evenement, const Json& charge) = 0;
    // Runs a script in the page of a window; the result is not waited for.
    virtual Resultat executer_script(const std::string& label, const std::string& script) = 0;

    // Ends the window loop; the process then ends with this code.
    virtual void quitter(int code) = 0;
};

}  // namespace zelk
