#pragma once
// A recording stand-in for the host: every operation is written down in
// order with its label and arguments ("afficher main", "regler_taille full
// 900x600"); queries answer what the test set; any operation can be made to
// fail. Windows exist once created (or declared by the test).
//
// Operations run at once on the caller's thread, unless the test gives the
// host a window loop of its own (`tenir_boucle`): then, as on the real host,
// what another thread asks is carried to that loop and waited for, and the
// loop can be kept busy.
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/hote.hpp"

namespace zelk::test {

class HoteFactice : public Hote {
  public:
    // Operation name -> error text: that operation fails with it.
    std::map<std::string, std::string> echecs;
    // Answers of the queries, by label.
    std::map<std::string, bool> visibles, focalisees, minimisees, plein_ecran;
    std::map<std::string, std::optional<Moniteur>> moniteurs;
    std::optional<Moniteur> principal;
    // Windows created through the host, with what they were created with.
    std::map<std::string, FenetreExterne> creees;
    std::vector<std::pair<std::string, Json>> evenements;
    std::optional<int> code_quitter;

    HoteFactice() = default;
    HoteFactice(const HoteFactice&) = delete;
    HoteFactice& operator=(const HoteFactice&) = delete;
    // The loop, if any, runs what it was handed, then ends.
    ~HoteFactice() {
        {
            std::lock_guard l(mb_);
            fin_boucle_ = true;
            tenue_ = false;
        }
        cv_boucle_.notify_all();
        if (boucle_.joinable()) boucle_.join();
    }

    // Starts the window loop if needed and keeps it busy: what is handed to
    // it waits until `lacher_boucle`.
    void tenir_boucle() {
        std::lock_guard l(mb_);
        tenue_ = true;
        if (!boucle_.joinable()) boucle_ = std::thread([this] { tourner(); });
    }
    void lacher_boucle() {
        {
            std::lock_guard l(mb_);
            tenue_ = false;
        }
        cv_boucle_.notify_all();
    }

    void ajouter_fenetre(const std::string& label) {
        std::lock_guard l(m_);
        fenetres_.insert(label);
    }
    void retirer_fenetre(const std::string& label) {
        std::lock_guard l(m_);
        fenetres_.erase(label);
    }
    std::vector<std::string> journal() const {
        std::lock_guard l(m_);
        return journal_;
    }
    void effacer_journal() {
        std::lock_guard l(m_);
        journal_.clear();
    }

    bool fenetre_existe(const std::string& label) override {
        return sur_boucle_([&] {
            std::lock_guard l(m_);
            return fenetres_.contains(label);
        });
    }
    Resultat creer_fenetre(const FenetreExterne& f) override {
        return sur_boucle_([&]() -> Resultat {
            std::lock_guard l(m_);
            noter("creer_fenetre " + f.label + " " + f.url);
            if (auto e = echec("creer_fenetre")) return std::unexpected(*e);
            if (fenetres_.contains(f.label))
                return std::unexpected("a window labelled " + f.label + " already exists");
            fenetres_.insert(f.label);
            creees[f.label] = f;
            return {};
        });
    }
    Resultat naviguer(const std::string& label, const std::string& url) override {
        return operation("naviguer", label, url);
    }
    Resultat afficher(const std::string& label) override { return operation("afficher", label); }
    Resultat masquer(const std::string& label) override { return operation("masquer", label); }
    Resultat donner_focus(const std::string& label) override {
        return operation("donner_focus", label);
    }
    Resultat restaurer(const std::string& label) override { return operation("restaurer", label); }
    // Each property is written down as an operation of its own, in order;
    // leaving full screen is the query of the state, then the change when
    // the window is full screen.
    Resultat appliquer_forme(const std::string& label, const FormeFenetre& forme) override {
        return sur_boucle_([&]() -> Resultat {
            std::string erreurs;
            auto retenir = [&](const Resultat& r) {
                if (!r) erreurs += (erreurs.empty() ? "" : "; ") + r.error().texte;
            };
            for (const auto& p : forme.proprietes()) {
                if (std::holds_alternative<FormeFenetre::SansPleinEcran>(p)) {
                    auto plein = question_("est_plein_ecran", label, plein_ecran);
                    if (plein && *plein) retenir(operation_("quitter_plein_ecran", label, ""));
                    continue;
                }
                auto [nom, argument] = std::visit(NomPropriete{}, p);
                retenir(operation_(nom, label, argument));
            }
            if (!erreurs.empty()) return std::unexpected(erreurs);
            return {};
        });
    }
    std::expected<bool, Erreur> est_visible(const std::string& label) override {
        return question("est_visible", label, visibles);
    }
    std::expected<bool, Erreur> est_focalisee(const std::string& label) override {
        return question("est_focalisee", label, focalisees);
    }
    std::expected<bool, Erreur> est_minimisee(const std::string& label) override {
        return question("est_minimisee", label, minimisees);
    }
    std::expected<std::optional<Moniteur>, Erreur> moniteur_de(const std::string& label) override {
        return sur_boucle_([&]() -> std::expected<std::optional<Moniteur>, Erreur> {
            std::lock_guard l(m_);
            noter("moniteur_de " + label);
            if (auto e = echec("moniteur_de")) return std::unexpected(*e);
            if (!fenetres_.contains(label)) return std::unexpected("window not found: " + label);
            auto it = moniteurs.find(label);
            return it == moniteurs.end() ? std::nullopt : it->second;
        });
    }
    std::expected<std::optional<Moniteur>, Erreur> moniteur_principal() override {
        return sur_boucle_([&]() -> std::expected<std::optional<Moniteur>, Erreur> {
            std::lock_guard l(m_);
            noter("moniteur_principal");
            if (auto e = echec("moniteur_principal")) return std::unexpected(*e);
            return principal;
        });
    }
    void emettre(const std::string& evenement, const Json& charge) override {
        sur_boucle_([&] {
            std::lock_guard l(m_);
            noter("emettre " + evenement + " " + charge.dump());
            evenements.emplace_back(evenement, charge);
        });
    }
    Resultat executer_script(const std::string& label, const std::string& script) override {
        return operation("executer_script", label, script);
    }
    Resultat ouvrir_lien(const std::string& label, const std::string& url) override {
        return operation("ouvrir_lien", label, url);
    }
    void quitter(int code) override {
        std::lock_guard l(m_);
        noter("quitter " + std::to_string(code));
        code_quitter = code;
    }
    // At once without a loop of its own; else handed to it.
    bool poster(std::function<void()> f) override {
        {
            std::lock_guard l(mb_);
            if (boucle_.joinable()) {
                file_.push_back(std::move(f));
                cv_boucle_.notify_all();
                return true;
            }
        }
        f();
        return true;
    }

  private:
    static std::string texte(Taille t) {
        std::ostringstream o;
        o << t.largeur << "x" << t.hauteur;
        return o.str();
    }
    static std::string texte(const std::optional<Taille>& t) { return t ? texte(*t) : "aucune"; }
    static std::string texte(bool oui) { return oui ? "true" : "false"; }
    // The name and argument each property is written down with.
    struct NomPropriete {
        using Ligne = std::pair<std::string, std::string>;
        Ligne operator()(FormeFenetre::SansPleinEcran) const { return {"quitter_plein_ecran", ""}; }
        Ligne operator()(const FormeFenetre::TailleMax& p) const {
            return {"regler_taille_max", texte(p.taille)};
        }
        Ligne operator()(const FormeFenetre::TailleMin& p) const {
            return {"regler_taille_min", texte(p.taille)};
        }
        Ligne operator()(const FormeFenetre::TailleInterieure& p) const {
            return {"regler_taille", texte(p.taille)};
        }
        Ligne operator()(FormeFenetre::ToujoursDessus p) const {
            return {"regler_toujours_dessus", texte(p.oui)};
        }
        Ligne operator()(FormeFenetre::Redimensionnable p) const {
            return {"regler_redimensionnable", texte(p.oui)};
        }
        Ligne operator()(FormeFenetre::BarreDesTaches p) const {
            return {"regler_barre_des_taches", texte(p.oui)};
        }
        Ligne operator()(FormeFenetre::Decorations p) const {
            return {"regler_decorations", texte(p.oui)};
        }
    };
    void noter(std::string ligne) { journal_.push_back(std::move(ligne)); }
    std::optional<std::string> echec(const std::string& nom) const {
        auto it = echecs.find(nom);
        if (it == echecs.end()) return std::nullopt;
        return it->second;
    }
    Resultat operation(const std::string& nom, const std::string& label,
                       const std::string& argument = "") {
        return sur_boucle_([&] { return operation_(nom, label, argument); });
    }
    Resultat operation_(const std::string& nom, const std::string& label,
                        const std::string& argument) {
        std::lock_guard l(m_);
        noter(nom + " " + label + (argument.empty() ? "" : " " + argument));
        if (auto e = echec(nom)) return std::unexpected(*e);
        if (!fenetres_.contains(label)) return std::unexpected("window not found: " + label);
        return {};
    }
    std::expected<bool, Erreur> question(const std::string& nom, const std::string& label,
                                         const std::map<std::string, bool>& reponses) {
        return sur_boucle_([&] { return question_(nom, label, reponses); });
    }
    std::expected<bool, Erreur> question_(const std::string& nom, const std::string& label,
                                          const std::map<std::string, bool>& reponses) {
        std::lock_guard l(m_);
        noter(nom + " " + label);
        if (auto e = echec(nom)) return std::unexpected(*e);
        if (!fenetres_.contains(label)) return std::unexpected("window not found: " + label);
        auto it = reponses.find(label);
        return it != reponses.end() && it->second;
    }

    // Runs `f` on the loop and waits for it; at once without a loop or on it.
    template <class F>
    auto sur_boucle_(F f) -> decltype(f()) {
        std::unique_lock l(mb_);
        if (!boucle_.joinable() || std::this_thread::get_id() == boucle_.get_id()) {
            l.unlock();
            return f();
        }
        std::packaged_task<decltype(f())()> t(std::move(f));
        auto r = t.get_future();
        file_.push_back([&t] { t(); });
        l.unlock();
        cv_boucle_.notify_all();
        return r.get();
    }
    void tourner() {
        std::unique_lock l(mb_);
        for (;;) {
            cv_boucle_.wait(
                l, [&] { return (!tenue_ && !file_.empty()) || (fin_boucle_ && file_.empty()); });
            if (file_.empty()) return;
            auto f = std::move(file_.front());
            file_.pop_front();
            l.unlock();
            f();
            l.lock();
        }
    }

    std::mutex mb_;
    std::condition_variable cv_boucle_;
    std::deque<std::function<void()>> file_;
    bool tenue_ = false, fin_boucle_ = false;
    std::thread boucle_;

    mutable std::mutex m_;
    std::set<std::string> fenetres_;
    std::vector<std::string> journal_;
};

}  // namespace zelk::test
