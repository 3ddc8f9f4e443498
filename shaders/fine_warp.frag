// The output pass of the finer motion: each output pixel takes the input from
// where its content was, following the forward displacement that the finer
// mapping found at the full analysis size (it holds the push over this host
// frame's k already, the confidence applied), after its 3 x 3 median. Built
// on warp_common.glsl, as the standard warp is: faded, limited and copied
// exactly where unmoved the same way. The info panel is composed on top.
uniform sampler2D uForward;  // (displacement, confidence, hit) in analysis texels, bilinear

in vec2 vUV;
layout( location = 0 ) out vec4 oColor;

void main() {
    vec4 st = texelFetch(uState, ivec2(0, 0), 0);
    vec2 s = texture(uForward, vUV).xy / uMotionSize * predictionFade(st);
    oColor = applyHud(shiftedInput(vUV, s));
}
