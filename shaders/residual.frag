// How well the flow explains the change: the absolute luma error after
// displacing the held frame by the flow (r), and without any motion (r0).
uniform sampler2D uCurPack;
uniform sampler2D uPrevLuma;
uniform sampler2D uFlow;
uniform sampler2D uState;
uniform vec2 uSize;

layout( location = 0 ) out vec4 oColor;

void main() {
    vec4 st = texelFetch(uState, ivec2(0, 0), 0);
    if (st.z < 0.5) {
        oColor = vec4(0.0, 0.0, 0.0, 1.0);
        return;
    }
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec2 uv = (vec2(p) + 0.5) / uSize;
    float l = texelFetch(uCurPack, p, 0).r;
    vec2 v = texelFetch(uFlow, p, 0).xy;
    float lp = textureLod(uPrevLuma, uv - v / uSize, 0.0).r;
    float l0 = textureLod(uPrevLuma, uv, 0.0).r;
    float r = abs(lp - l);
    float r0 = abs(l0 - l);
    // An error that cannot be measured counts as a bad one.
    if (isnan(r)) r = 1.0;
    if (isnan(r0)) r0 = 0.0;
    oColor = vec4(r, r0, 0.0, 1.0);
}
