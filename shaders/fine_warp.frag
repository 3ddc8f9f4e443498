// The output pass of the finer motion: each output pixel takes the input from
// where its content was, following the forward displacement that the finer
// mapping found at the full analysis size (it holds the push over this host
// frame's k already, the confidence applied), after its 3 x 3 median. Built
// on warp_common.glsl, as the standard warp is: faded, limited and copied
// exactly where unmoved the same way. Where a region's record says its push
// has lately done little better than holding (fine_record.frag's second
// figure, the ratio r of the two errors), the held picture is mixed in by
// uHoldBlend x 2r^2 / (1 + r^2), its share fitted on footage: under such
// doubt a mean of the two pictures is nearer the frame that comes than
// either (for two guesses with independent errors, the best weight of the
// second is the first's squared error over the sum of both). A push that did
// far better is shown nearly as it is. The info panel is composed on top.
uniform sampler2D uForward;  // (displacement, confidence, hit) in analysis texels, bilinear
uniform sampler2D uRecord;   // the regions' record (trust, error ratio of pushing to holding), bilinear
uniform float uHoldBlend;    // share of the held picture mixed in where pushing and holding did alike

in vec2 vUV;
layout( location = 0 ) out vec4 oColor;

void main() {
    vec4 st = texelFetch(uState, ivec2(0, 0), 0);
    vec2 s = texture(uForward, vUV).xy / uMotionSize * predictionFade(st);
    vec4 pushed = shiftedInput(vUV, s);
    if (uHoldBlend > 0.0 && dot(s, s) > 1.0e-14) {
        float r = clamp(texture(uRecord, vUV).g, 0.0, 1.0);
        pushed = mix(pushed, shiftedInput(vUV, vec2(0.0)), uHoldBlend * 2.0 * r * r / (1.0 + r * r));
    }
    oColor = applyHud(pushed);
}
