// Writes every GLSL file under shaders/ as the complete text GL receives, so
// an offline compiler can check it: the version line first, and for the body
// of a program the panel header (output programs) and the shared piece it
// builds on before it, as the plugin's program tables say and assembled by
// the same function ShaderProgram uses. A shared piece is also checked on its
// own.
//
//   tarvido_assemble_shaders OUTDIR FILE...
//
// Prints the path of each assembled text, one per line; the extension of each
// path (.vert or .frag) names its stage.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "gpu/Programs.h"
#include "motion/FineMotion.h"
#include "gpu/ShaderProgram.h"
#include "shaders/ShaderSources.h"

namespace {

constexpr char kVersionLine[] = "#version 330 core\n";

// The panel header is only ever compiled in front of a body; this one uses
// everything it declares.
constexpr char kHeaderProbe[] = R"(
layout( location = 0 ) out vec4 oColor;
void main() { oColor = applyHud(vec4(0.25, 0.5, 0.75, 1.0)); }
)";

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The files of the program whose body is `name`, from the tables the
// plugin builds its programs from; null for a body no program uses.
const tarvido::ProgramFiles* programFilesOf(const std::string& name) {
    for (int slot = 0; slot < tarvido::kProgramCount; ++slot) {
        const tarvido::ProgramDescription& d = tarvido::programDescription(static_cast<tarvido::Program>(slot));
        if (name == d.file) return &d;
    }
    for (int slot = 0; slot < tarvido::kFineProgramCount; ++slot) {
        const tarvido::ProgramFiles& f = tarvido::fineProgramFiles(static_cast<tarvido::FineProgram>(slot));
        if (name == f.file) return &f;
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tarvido_assemble_shaders OUTDIR FILE...\n");
        return 2;
    }
    const std::string outDir = argv[1];
    int failures = 0;
    for (int i = 2; i < argc; ++i) {
        const std::string path = argv[i];
        const std::string name = path.substr(path.find_last_of('/') + 1);
        std::ifstream in(path, std::ios::binary);
        std::ostringstream buffer;
        buffer << in.rdbuf();
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            ++failures;
            continue;
        }
        const std::string disk = buffer.str();
        // The program is built from the embedded copies; they must be the
        // files being checked.
        if (tarvido::shaderSource(name) != disk) {
            std::fprintf(stderr, "%s: the embedded copy differs from the file (rebuild)\n", name.c_str());
            ++failures;
            continue;
        }

        std::string text, outName = name;
        if (name == "fullscreen.vert") {
            text = tarvido::vertexShaderText();
        } else if (endsWith(name, ".vert")) {
            text = kVersionLine + disk;
        } else if (endsWith(name, ".frag")) {
            // With the panel header and the shared piece as the program gets them.
            const tarvido::ProgramFiles* files = programFilesOf(name);
            text = files != nullptr
                       ? tarvido::fragmentShaderText(disk, files->hudHeader, tarvido::shaderSource(files->piece))
                       : tarvido::fragmentShaderText(disk, false);
        } else if (name == "hud_header.glsl") {
            text = tarvido::fragmentShaderText(kHeaderProbe, true);
            outName += ".frag";
        } else {
            // Any other shared text: on its own, as fragment-stage code.
            text = kVersionLine + disk + "\nvoid main() {}\n";
            outName += ".frag";
        }
        const std::string outPath = outDir + "/" + outName;
        std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", outPath.c_str());
            ++failures;
            continue;
        }
        std::printf("%s\n", outPath.c_str());
    }
    return failures == 0 ? 0 : 1;
}
