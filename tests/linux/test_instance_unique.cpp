/*
 * Checks that a second InstanceUnique of the same name and directory hands its text to the first,
 * which reads it back whole from an accepted connection; each test runs in a fresh directory made
 * by mkdtemp and removed at teardown.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "platform/linux/instance_unique.hpp"

namespace fs = std::filesystem;

namespace zelk {
namespace {

class InstanceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string m = (fs::temp_directory_path() / "zelk-instance-XXXXXX").string();
        // mkdtemp rewrites the trailing X's in the buffer of m itself, so the path is taken from
        // its return value.
        racine_ = ::mkdtemp(m.data());
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(racine_, ec);
    }
    fs::path racine_;
};

// Reads a whole accepted connection (the peer has closed it by then).
std::string lire_tout(int fd) {
    std::string texte;
    char tampon[256];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, -1);
        ssize_t n = ::read(fd, tampon, sizeof tampon);
        if (n > 0) {
            texte.append(tampon, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) break;
        // EAGAIN and EINTR go back to poll; any other error ends the read with what came so far.
        if (errno != EAGAIN && errno != EINTR) break;
    }
    ::close(fd);
    return texte;
}

TEST_F(InstanceTest, UneSeuleInstanceEtTransmission) {
    InstanceUnique premiere("essai.zelk.zelk-widget", racine_);
    ASSERT_EQ(premiere.acquerir("ignore"), InstanceUnique::Issue::Premiere);
    EXPECT_EQ(premiere.accepter(), -1);  // nobody has called yet
    InstanceUnique seconde("essai.zelk.zelk-widget", racine_);
    EXPECT_EQ(seconde.acquerir("/tmp|prog|--session"), InstanceUnique::Issue::Transmise);
    int fd = premiere.accepter();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(lire_tout(fd), "/tmp|prog|--session");
}

}  // namespace
}  // namespace zelk
