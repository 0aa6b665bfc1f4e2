// Another X client for the shortcut tests: grabs one key combination on the
// root window, says "pret" once the server granted it, and holds it until
// its standard input closes.
// Usage: tenir_raccourci KEYSYM [ctrl] [shift] [alt] [super]
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

static bool g_refus = false;

static int sur_erreur(Display*, XErrorEvent*) {
    g_refus = true;
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 3;
    XSetErrorHandler(sur_erreur);
    KeySym ks = XStringToKeysym(argv[1]);
    KeyCode code = ks == NoSymbol ? 0 : XKeysymToKeycode(d, ks);
    if (code == 0) return 4;
    unsigned masque = 0;
    for (int i = 2; i < argc; ++i) {
        if (!std::strcmp(argv[i], "ctrl")) masque |= ControlMask;
        if (!std::strcmp(argv[i], "shift")) masque |= ShiftMask;
        if (!std::strcmp(argv[i], "alt")) masque |= Mod1Mask;
        if (!std::strcmp(argv[i], "super")) masque |= Mod4Mask;
    }
    XGrabKey(d, code, masque, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
    XSync(d, False);
    if (g_refus) return 5;
    std::puts("pret");
    std::fflush(stdout);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    XCloseDisplay(d);
    return 0;
}
