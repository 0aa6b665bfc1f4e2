/*
 * Serves scripted HTTP answers on a loopback port chosen by the kernel, and keeps each request it
 * reads for the test to inspect. The constructor binds, listens and starts one accepting thread.
 * Each accepted connection gets its own thread, which parses a RequeteRecue, appends it to the
 * shared list, asks the Script for a ReponseScriptee and writes it as its flags say. One mutex and
 * one condition variable guard the request list and the stop and hold flags, so attendre_requetes,
 * retenir/liberer and arreter all wake the same waiters. arreter, which the destructor also runs,
 * must finish before the object goes away, because every thread captures this.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the tests: it records every
// request exactly as it arrived (method, raw target, headers, body) and
// answers with a scripted status, body and delays, one connection per
// request. Written on plain sockets so that a test can send what a real
// server library would not (a status line without reason phrase, a head
// followed by a body that never comes).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zelk::test {

// One request as parsed by lire_requete. Header names are lowered and then assigned, so when a
// name repeats the map keeps its last value.
struct RequeteRecue {
    std::string methode;
    std::string cible;                           // the raw request-target: path and query
    std::string chemin;                          // before "?"
    std::string requete;                         // after "?", raw; empty when none
    std::map<std::string, std::string> entetes;  // names in lower case
    std::string corps;

    // The lookup is exact: callers must pass the name in lower case, as it is stored, or they get
    // nullopt.
    std::optional<std::string> entete(const std::string& nom) const {
        auto it = entetes.find(nom);
        if (it == entetes.end()) return std::nullopt;
        return it->second;
    }
    std::optional<std::string> type_contenu() const { return entete("content-type"); }
};

// Default-constructed, this answers 200 with an empty JSON-typed body. servir checks sans_reponse
// first, then corps_sans_fin, then corps_coupe, so when both body flags are set the endless body
// wins.
struct ReponseScriptee {
    int statut = 200;
    std::string corps;
    std::string type = "application/json";    // empty: no Content-Type
    bool sans_phrase = false;                 // "HTTP/1.1 499 " with no reason phrase
    std::chrono::milliseconds delai_tete{0};  // before anything is sent
    bool corps_sans_fin = false;              // head sent, then the body never comes
    bool corps_coupe = false;   // the head announces one byte more than the body, then it closes
    bool sans_reponse = false;  // the connection is closed without any answer
    // Written verbatim and in order, after Content-Type and before the Content-Length that servir
    // adds to every answer it sends.
    std::vector<std::pair<std::string, std::string>> entetes;
};

class ServeurTest {
  public:
    using Script = std::function<ReponseScriptee(const RequeteRecue&)>;

    // Goes through the ReponseScriptee overload; the aggregate leaves type at its default, so the
    // answer is 200, body {}, application/json.
    ServeurTest() : ServeurTest(ReponseScriptee{200, "{}"}) {}
    // The lambda captures r by value, so every request gets the same scripted answer.
    explicit ServeurTest(ReponseScriptee r) {
        demarrer([r](const RequeteRecue&) { return r; });
    }
    // The script runs on each connection's thread, outside the lock, so it can run concurrently
    // with itself when requests overlap.
    explicit ServeurTest(Script s) { demarrer(std::move(s)); }
    ServeurTest(const ServeurTest&) = delete;
    ServeurTest& operator=(const ServeurTest&) = delete;
    ~ServeurTest() { arreter(); }

    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Returns a copy taken under the lock, so the caller can read it while connection threads keep
    // appending.
    std::vector<RequeteRecue> requetes() const {
        std::lock_guard l(mutex_);
        return requetes_;
    }

    // Waits (at most `delai`) until `n` requests have arrived.
    bool attendre_requetes(std::size_t n,
                           std::chrono::milliseconds delai = std::chrono::seconds(5)) const {
        std::unique_lock l(mutex_);
        // The predicate is checked again on each notify, which servir sends after every append;
        // the result is false if the count is not reached in time.
        return cv_.wait_for(l, delai, [&] { return requetes_.size() >= n; });
    }

    // While held, answers wait before their head (the test releases them;
    // stopping the server releases them too).
    void retenir() {
        // Only answers that reach the hold wait after this call are held; a connection already
        // past that wait goes on.
        std::lock_guard l(mutex_);
        retenu_ = true;
    }
    void liberer() {
        std::lock_guard l(mutex_);
        retenu_ = false;
        // This is the condition variable everything shares, so it also wakes attendre_requetes and
        // patienter waiters, which just check their predicates again.
        cv_.notify_all();
    }

    // A second call returns at the flag. The order matters: the flag is set first, so the accept
    // loop and waiting connections see it. Then shutdown on the listening socket unblocks accept4,
    // so the accepting thread can be joined. Only after that join is the thread list taken, when
    // no new connection thread can be added.
    void arreter() {
        {
            std::lock_guard l(mutex_);
            if (arret_) return;
            arret_ = true;
            cv_.notify_all();
        }
        ::shutdown(ecoute_, SHUT_RDWR);
        if (accepteur_.joinable()) accepteur_.join();
        ::close(ecoute_);
        // The threads are joined outside the lock, because each connection thread takes mutex_ on
        // its way; joining while holding it would block them forever.
        std::vector<std::thread> fils;
        {
            std::lock_guard l(mutex_);
            fils.swap(connexions_);
        }
        for (auto& f : fils) f.join();
    }

  private:
    // Port 0 lets the kernel pick a free port, which getsockname then reads back. The accepting
    // thread starts last, once ecoute_ and port_ are set.
    void demarrer(Script s) {
        script_ = std::move(s);
        ecoute_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (ecoute_ < 0) throw std::runtime_error("socket");
        int un = 1;
        ::setsockopt(ecoute_, SOL_SOCKET, SO_REUSEADDR, &un, sizeof un);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        if (::bind(ecoute_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(ecoute_, 64) != 0) {
            ::close(ecoute_);
            throw std::runtime_error("bind/listen");
        }
        socklen_t n = sizeof a;
        ::getsockname(ecoute_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
        accepteur_ = std::thread([this] { accepter(); });
    }

    // The stop flag is checked under the lock after every accept4 return, whether it succeeded or
    // failed. That way the failure caused by arreter's shutdown ends the loop, and a connection
    // accepted after the stop is closed unserved. Failures before the stop are simply retried.
    void accepter() {
        for (;;) {
            int c = ::accept4(ecoute_, nullptr, nullptr, SOCK_CLOEXEC);
            std::lock_guard l(mutex_);
            if (arret_) {
                if (c >= 0) ::close(c);
                return;
            }
            if (c < 0) continue;
            // The thread is added under the same lock that arreter takes to swap the list out, so
            // every thread added here is joined.
            connexions_.emplace_back([this, c] { servir(c); });
        }
    }

    // Waits `d` or until the server stops; false when it stopped.
    bool patienter(std::chrono::milliseconds d) {
        std::unique_lock l(mutex_);
        // wait_for with a predicate returns that predicate, so a timeout with arret_ still false
        // yields true here.
        return !cv_.wait_for(l, d, [&] { return arret_; });
    }

    // Loops because send may write fewer bytes than asked. MSG_NOSIGNAL turns a peer that has
    // closed into an error return instead of SIGPIPE. A zero or negative return ends it with
    // false.
    static bool envoyer_tout(int c, const std::string& s) {
        std::size_t fait = 0;
        while (fait < s.size()) {
            ssize_t n = ::send(c, s.data() + fait, s.size() - fait, MSG_NOSIGNAL);
            if (n <= 0) return false;
            fait += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Reads one request; false when the connection ended first.
    bool lire_requete(int c, RequeteRecue& r) {
        // The head is read in blocks until CRLF CRLF appears. poll with a 50 ms timeout lets the
        // loop notice arreter while the client sends nothing. Bytes past the head are kept as the
        // start of the body.
        std::string tampon;
        char bloc[65536];
        std::size_t fin_tete;
        while ((fin_tete = tampon.find("\r\n\r\n")) == std::string::npos) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 50) == 0) {
                std::lock_guard l(mutex_);
                if (arret_) return false;
                continue;
            }
            ssize_t n = ::recv(c, bloc, sizeof bloc, 0);
            if (n <= 0) return false;
            tampon.append(bloc, static_cast<std::size_t>(n));
        }
        std::string tete = tampon.substr(0, fin_tete);
        std::string reste = tampon.substr(fin_tete + 4);
        std::size_t eol = tete.find("\r\n");
        std::string ligne = tete.substr(0, eol);
        // The method runs up to the first space and the target between the first and last spaces.
        // For example, "GET /a?b=1 HTTP/1.1" gives GET and /a?b=1, then chemin /a and requete b=1.
        auto e1 = ligne.find(' '), e2 = ligne.rfind(' ');
        r.methode = ligne.substr(0, e1);
        r.cible = ligne.substr(e1 + 1, e2 - e1 - 1);
        // With no '?', q is npos and substr keeps the whole target as chemin.
        auto q = r.cible.find('?');
        r.chemin = r.cible.substr(0, q);
        r.requete = q == std::string::npos ? "" : r.cible.substr(q + 1);
        // When the head is only the request line, pos starts at its end and no header is read.
        std::size_t pos = eol == std::string::npos ? tete.size() : eol + 2;
        while (pos < tete.size()) {
            auto fin = tete.find("\r\n", pos);
            if (fin == std::string::npos) fin = tete.size();
            std::string h = tete.substr(pos, fin - pos);
            // Lines without a colon are skipped. Values lose leading spaces only, so
            // "Content-Type:  text/plain " is stored as "text/plain ".
            auto dp = h.find(':');
            if (dp != std::string::npos) {
                std::string nom = h.substr(0, dp);
                std::transform(nom.begin(), nom.end(), nom.begin(),
                               [](unsigned char ch) { return std::tolower(ch); });
                std::string val = h.substr(dp + 1);
                while (!val.empty() && val.front() == ' ') val.erase(0, 1);
                r.entetes[nom] = val;
            }
            pos = fin + 2;
        }
        std::size_t longueur = 0;
        // Only Content-Length frames the body. Without it the recorded body is empty, and bytes
        // after the head are dropped.
        if (auto l = r.entete("content-length")) longueur = std::stoul(*l);
        while (reste.size() < longueur) {
            ssize_t n = ::recv(c, bloc, sizeof bloc, 0);
            if (n <= 0) return false;
            reste.append(bloc, static_cast<std::size_t>(n));
        }
        // Bytes beyond the announced length are dropped, since each connection carries one
        // request.
        r.corps = reste.substr(0, longueur);
        return true;
    }

    // The request is recorded before the script runs, so a test waiting in attendre_requetes wakes
    // even when the answer is delayed or held. The head delay comes next, then the hold, and
    // arreter cuts both short; a stopped server sends nothing and only closes.
    void servir(int c) {
        RequeteRecue r;
        if (!lire_requete(c, r)) {
            ::close(c);
            return;
        }
        {
            std::lock_guard l(mutex_);
            requetes_.push_back(r);
            cv_.notify_all();
        }
        ReponseScriptee rep = script_(r);
        bool vivant = patienter(rep.delai_tete);
        if (vivant) {
            std::unique_lock l(mutex_);
            // Blocks until liberer or arreter. vivant is recomputed because this wait can end on
            // the stop.
            cv_.wait(l, [&] { return !retenu_ || arret_; });
            vivant = !arret_;
        }
        if (vivant && !rep.sans_reponse) {
            // The reason phrase is the fixed word Phrase. With sans_phrase the line ends right
            // after the space, as "HTTP/1.1 499 " then CRLF.
            std::string tete = "HTTP/1.1 " + std::to_string(rep.statut) + " " +
                               (rep.sans_phrase ? "" : "Phrase") + "\r\n";
            if (!rep.type.empty()) tete += "Content-Type: " + rep.type + "\r\n";
            for (auto& [n, v] : rep.entetes) tete += n + ": " + v + "\r\n";
            // corps_sans_fin announces 1000 bytes and sends none. corps_coupe announces size plus
            // one, so a 5-byte body goes out under Content-Length: 6 and the socket closes one
            // byte short.
            if (rep.corps_sans_fin)
                tete += "Content-Length: 1000\r\n";
            else if (rep.corps_coupe)
                tete += "Content-Length: " + std::to_string(rep.corps.size() + 1) + "\r\n";
            else
                tete += "Content-Length: " + std::to_string(rep.corps.size()) + "\r\n";
            // Tells the client the socket will not be reused, matching one request per connection.
            tete += "Connection: close\r\n\r\n";
            if (envoyer_tout(c, tete)) {
                // The endless body keeps the socket open; the one-hour wait ends only through
                // arreter's notify.
                if (rep.corps_sans_fin)
                    patienter(std::chrono::hours(1));
                else
                    envoyer_tout(c, rep.corps);
            }
        }
        ::shutdown(c, SHUT_WR);
        ::close(c);
    }

    Script script_;
    int ecoute_ = -1;
    int port_ = 0;
    std::thread accepteur_;
    // mutable so that the const members requetes and attendre_requetes can lock and wait.
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<RequeteRecue> requetes_;
    std::vector<std::thread> connexions_;
    // Set once by arreter and never cleared. Every wait and the accept loop read it under mutex_.
    bool arret_ = false;
    bool retenu_ = false;
};

// A loopback port where nothing listens.
inline int port_ferme() {
    // Binds to port 0 to get a free loopback port, then closes without listening, so connecting
    // there is refused unless something else takes the port in between.
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(s);
    return ntohs(a.sin_port);
}

}  // namespace zelk::test
