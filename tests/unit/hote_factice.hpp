#pragma once
// A recording stand-in for the host: every operation is written down in
// order with its label and arguments ("afficher main", "regler_taille full
// 900x600"); queries answer what the test set; any operation can be made to
// fail. Windows exist once created (or declared by the test).
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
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
        std::lock_guard l(m_);
        return fenetres_.contains(label);
    }
    Resultat creer_fenetre(const FenetreExterne& f) override {
        std::lock_guard l(m_);
        noter("creer_fenetre " + f.label + " " + f.url);
        if (auto e = echec("creer_fenetre")) return std::unexpected(*e);
        if (fenetres_.contains(f.label))
            return std::unexpected("a window labelled " + f.label + " already exists");
        fenetres_.insert(f.label);
        creees[f.label] = f;
        return {};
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
    Resultat regler_taille(const std::string& label, Taille t) override {
        return operation("regler_taille", label, texte(t));
    }
    Resultat regler_taille_min(const std::string& label, std::optional<Taille> t) override {
        return operation("regler_taille_min", label, t ? texte(*t) : "aucune");
    }
    Resultat regler_taille_max(const std::string& label, std::optional<Taille> t) override {
        return operation("regler_taille_max", label, t ? texte(*t) : "aucune");
    }
    Resultat regler_toujours_dessus(const std::string& label, bool oui) override {
        return operation("regler_toujours_dessus", label, oui ? "true" : "false");
    }
    Resultat regler_redimensionnable(const std::string& label, bool oui) override {
        return operation("regler_redimensionnable", label, oui ? "true" : "false");
    }
    Resultat regler_barre_des_taches(const std::string& label, bool oui) override {
        return operation("regler_barre_des_taches", label, oui ? "true" : "false");
    }
    Resultat regler_decorations(const std::string& label, bool oui) override {
        return operation("regler_decorations", label, oui ? "true" : "false");
    }
    std::expected<bool, Erreur> est_plein_ecran(const std::string& label) override {
        return question("est_plein_ecran", label, plein_ecran);
    }
    Resultat quitter_plein_ecran(const std::string& label) override {
        return operation("quitter_plein_ecran", label);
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
        std::lock_guard l(m_);
        noter("moniteur_de " + label);
        if (auto e = echec("moniteur_de")) return std::unexpected(*e);
        if (!fenetres_.contains(label)) return std::unexpected("window not found: " + label);
        auto it = moniteurs.find(label);
        return it == moniteurs.end() ? std::nullopt : it->second;
    }
    std::expected<std::optional<Moniteur>, Erreur> moniteur_principal() override {
        std::lock_guard l(m_);
        noter("moniteur_principal");
        if (auto e = echec("moniteur_principal")) return std::unexpected(*e);
        return principal;
    }
    void emettre(const std::string& evenement, const Json& charge) override {
        std::lock_guard l(m_);
        noter("emettre " + evenement + " " + charge.dump());
        evenements.emplace_back(evenement, charge);
    }
    Resultat executer_script(const std::string& label, const std::string& script) override {
        return operation("executer_script", label, script);
    }
    Resultat ouvrir_lien(const std::string& url) override {
        std::lock_guard l(m_);
        noter("ouvrir_lien " + url);
        if (auto e = echec("ouvrir_lien")) return std::unexpected(*e);
        return {};
    }
    void quitter(int code) override {
        std::lock_guard l(m_);
        noter("quitter " + std::to_string(code));
        code_quitter = code;
    }

  private:
    static std::string texte(Taille t) {
        std::ostringstream o;
        o << t.largeur << "x" << t.hauteur;
        return o.str();
    }
    void noter(std::string ligne) { journal_.push_back(std::move(ligne)); }
    std::optional<std::string> echec(const std::string& nom) const {
        auto it = echecs.find(nom);
        if (it == echecs.end()) return std::nullopt;
        return it->second;
    }
    Resultat operation(const std::string& nom, const std::string& label,
                       const std::string& argument = "") {
        std::lock_guard l(m_);
        noter(nom + " " + label + (argument.empty() ? "" : " " + argument));
        if (auto e = echec(nom)) return std::unexpected(*e);
        if (!fenetres_.contains(label)) return std::unexpected("window not found: " + label);
        return {};
    }
    std::expected<bool, Erreur> question(const std::string& nom, const std::string& label,
                                         const std::map<std::string, bool>& reponses) {
        std::lock_guard l(m_);
        noter(nom + " " + label);
        if (auto e = echec(nom)) return std::unexpected(*e);
        if (!fenetres_.contains(label)) return std::unexpected("window not found: " + label);
        auto it = reponses.find(label);
        return it != reponses.end() && it->second;
    }

    mutable std::mutex m_;
    std::set<std::string> fenetres_;
    std::vector<std::string> journal_;
};

}  // namespace zelk::test
