// The prediction warp: each output pixel takes the input from where its
// content was k camera frame intervals earlier, following the forward
// motion field. Built on warp_common.glsl, which the program puts before
// this body: faded, limited and copied exactly where unmoved as that says.
// The info panel is composed on top.
uniform sampler2D uMotion;   // forward-scattered motion, analysis texels
uniform float uPredictMs;
uniform float uMaxK;

in vec2 vUV;
layout( location = 0 ) out vec4 oColor;

void main() {
    vec4 st = texelFetch(uState, ivec2(0, 0), 0);
    float interval = max(st.y, 1.0);
    float k = clamp((uPredictMs + st.x) / interval, 0.0, uMaxK);

    vec4 m = texture(uMotion, vUV);
    vec2 s = m.xy / uMotionSize * k * clamp(m.z, 0.0, 1.0);
    s *= predictionFade(st);
    oColor = applyHud(shiftedInput(vUV, s));
}
