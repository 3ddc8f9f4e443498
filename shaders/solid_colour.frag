// One colour over the whole host viewport (flash test, missing input), with
// the info panel composed on top.
uniform vec4 uColor;

layout( location = 0 ) out vec4 oColor;

void main() {
    oColor = applyHud(uColor);
}
