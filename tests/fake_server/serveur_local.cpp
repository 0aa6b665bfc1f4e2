// A stand-in for the installed server program, for the tests of its start
// and stop: it writes its arguments and whether ZELK_OPEN_BROWSER reached it
// to $ZELK_TEST_TRACE, then serves on $ZELK_TEST_HOTE (default 127.0.0.1),
// port $ZELK_TEST_PORT, the version
// route ({"version":"1.4.2"}), the stop route (200 then exit, or 404 when
// $ZELK_TEST_ARRET is "404") and 200 "{}" for anything else. One request per
// connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    const char* trace = std::getenv("ZELK_TEST_TRACE");
    const char* port = std::getenv("ZELK_TEST_PORT");
    if (!port) return 2;
    if (trace) {
        if (FILE* f = std::fopen(trace, "w")) {
            for (int i = 1; i < argc; ++i) std::fprintf(f, "arg=%s\n", argv[i]);
            std::fprintf(f, "navigateur=%s\n", std::getenv("ZELK_OPEN_BROWSER") ? "oui" : "non");
            std::fclose(f);
        }
    }
    const bool refuse_arret =
        std::getenv("ZELK_TEST_ARRET") && std::string(std::getenv("ZELK_TEST_ARRET")) == "404";
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int un = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &un, sizeof un);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(std::atoi(port)));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (const char* hote = std::getenv("ZELK_TEST_HOTE");
        hote && ::inet_pton(AF_INET, hote, &a.sin_addr) != 1)
        return 2;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 16) != 0) return 3;
    for (;;) {
        int c = ::accept(s, nullptr, nullptr);
        if (c < 0) continue;
        std::string requete;
        char tampon[4096];
        while (requete.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::read(c, tampon, sizeof tampon);
            if (n <= 0) break;
            requete.append(tampon, static_cast<std::size_t>(n));
        }
        int statut = 200;
        std::string corps = "{}";
        bool fin = false;
        if (requete.starts_with("GET /api/v1/system/version ")) {
            corps = R"({"version":"1.4.2"})";
        } else if (requete.starts_with("POST /api/v1/system/stop ")) {
            if (refuse_arret)
                statut = 404;
            else
                fin = true;
        }
        std::string reponse = "HTTP/1.1 " + std::to_string(statut) +
                              (statut == 200 ? " OK" : " Not Found") +
                              "\r\nContent-Type: application/json\r\nConnection: close\r\n"
                              "Content-Length: " +
                              std::to_string(corps.size()) + "\r\n\r\n" + corps;
        (void)!::write(c, reponse.data(), reponse.size());
        ::close(c);
        if (fin) return 0;
    }
}
