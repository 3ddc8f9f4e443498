// tarvido-guide-check: whether a picture kept in the user guide still shows
// what the show makes for it now. scripts/guide-pictures.sh --check plays the
// show's commands for every guide picture and hands each kept picture and its
// fresh counterpart to this program; see show/PictureCompare.h for how they
// are compared.
//
// Usage: tarvido-guide-check KEPT.png FRESH.png NAME
// Exit 0 when they match, 1 when they differ or cannot be read, with one line
// on stdout naming NAME and what differs.
//        tarvido-guide-check --panel PICTURE.png
// Prints the panel's text as read back from the picture, one line each.

#include <cstdio>
#include <string>

#include "host/PanelReader.h"
#include "show/PictureCompare.h"
#include "support/EglContext.h"

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--panel") {
        show::Picture p;
        std::string error;
        if (!testsupport::readPng(argv[2], p.w, p.h, p.rgba, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        for (const std::string& line : show::comparablePanelLines(panelreader::readScaledPanel(p.rgba, p.w, p.h).lines))
            std::printf("%s\n", line.c_str());
        return 0;
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: tarvido-guide-check KEPT.png FRESH.png NAME\n");
        return 2;
    }
    const std::string name = argv[3];
    show::Picture kept, fresh;
    std::string error;
    if (!testsupport::readPng(argv[1], kept.w, kept.h, kept.rgba, error) ||
        !testsupport::readPng(argv[2], fresh.w, fresh.h, fresh.rgba, error)) {
        std::printf("%s cannot be compared: %s\n", name.c_str(), error.c_str());
        return 1;
    }
    const bool panel = name.size() >= 10 && name.compare(name.size() - 10, 10, "-panel.png") == 0;
    const std::string difference = show::pictureDifference(kept, fresh, panel);
    if (!difference.empty()) {
        std::printf("%s no longer matches the show (%s)\n", name.c_str(), difference.c_str());
        return 1;
    }
    std::printf("%s matches the show%s\n", name.c_str(), panel ? " (panel text and picture)" : "");
    return 0;
}
