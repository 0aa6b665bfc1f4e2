#include <gtest/gtest.h>

#include "core/url.hpp"

using namespace zelk;

TEST(Url, SansPiecesJointes) {
    struct Cas {
        std::string avant, apres;
    };
    const Cas cas[] = {
        // Nothing to drop: the address as it was, byte for byte.
        {"mailto:a@b.fr", "mailto:a@b.fr"},
        {"mailto:a@b.fr?subject=x%20y&body=z", "mailto:a@b.fr?subject=x%20y&body=z"},
        {"mailto:a@b.fr?", "mailto:a@b.fr?"},
        {"mailto:a@b.fr?a&&b", "mailto:a@b.fr?a&&b"},
        {"mailto:a@b.fr?attachments=/p&attach_=/q&xattach=/r&at%74ach_=/s",
         "mailto:a@b.fr?attachments=/p&attach_=/q&xattach=/r&at%74ach_=/s"},
        {"mailto:a@b.fr?subject=attach=/p", "mailto:a@b.fr?subject=attach=/p"},
        // Decoded once only; a "%" that starts nothing stays.
        {"mailto:a@b.fr?%2561ttach=/p", "mailto:a@b.fr?%2561ttach=/p"},
        {"mailto:a@b.fr?%zzattach=/p&%6=x", "mailto:a@b.fr?%zzattach=/p&%6=x"},
        // Dropped, in any case, encoded or not, with or without a value; the
        // others keep their text and order.
        {"mailto:a@b.fr?attach=/etc/passwd", "mailto:a@b.fr"},
        {"mailto:a@b.fr?subject=x&attach=/p&body=y", "mailto:a@b.fr?subject=x&body=y"},
        {"mailto:a@b.fr?ATTACHMENT=/p&Attach=/q&cc=c@d.fr", "mailto:a@b.fr?cc=c@d.fr"},
        {"mailto:a@b.fr?%61ttach=/p&subject=%C3%A9", "mailto:a@b.fr?subject=%C3%A9"},
        {"mailto:a@b.fr?%41TT%61chMent=/p", "mailto:a@b.fr"},
        {"mailto:a@b.fr?attach&subject=x", "mailto:a@b.fr?subject=x"},
        {"mailto:?attach=/p&to=a@b.fr", "mailto:?to=a@b.fr"},
        {"mailto:a@b.fr?&attach=/p&b=1", "mailto:a@b.fr?&b=1"},
        {"MAILTO:a@b.fr?attach=/p", "MAILTO:a@b.fr"},
        // A "#" ends nothing: whatever follows it may still be read.
        {"mailto:a@b.fr?subject=x#&attach=/p", "mailto:a@b.fr?subject=x#"},
        {"mailto:a@b.fr#?attach=/p", "mailto:a@b.fr#"},
        // Other schemes are not the mail program's.
        {"https://exemple.fr/?attach=/p", "https://exemple.fr/?attach=/p"},
        {"tel:+33100000000?attach=/p", "tel:+33100000000?attach=/p"},
        {"mailtox:a@b.fr?attach=/p", "mailtox:a@b.fr?attach=/p"},
    };
    for (const auto& c : cas) EXPECT_EQ(sans_pieces_jointes(c.avant), c.apres) << c.avant;
}
