// Direct libcurl GETs to one address, one easy handle per request as the
// program's client does; prints the median in milliseconds.
//   bench_curl_direct URL N [PAUSE_US]
// PAUSE_US spaces the requests out, so that the server is as idle between
// two of them as it is between two requests that go through the page.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    int n = std::stoi(argv[2]);
    auto pause = std::chrono::microseconds(argc > 3 ? std::stoi(argv[3]) : 0);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::vector<double> t;
    for (int i = 0; i < n; ++i) {
        std::this_thread::sleep_for(pause);
        auto d = std::chrono::steady_clock::now();
        CURL* c = curl_easy_init();
        std::string corps;
        curl_easy_setopt(c, CURLOPT_URL, argv[1]);
        curl_easy_setopt(
            c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t k, void* u) {
                static_cast<std::string*>(u)->append(p, s * k);
                return s * k;
            });
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &corps);
        curl_easy_perform(c);
        curl_easy_cleanup(c);
        t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - d)
                        .count());
    }
    std::sort(t.begin(), t.end());
    std::printf("%.4f\n", t[t.size() / 2]);
    return 0;
}
