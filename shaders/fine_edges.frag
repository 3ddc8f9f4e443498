// Where the finer motion's displacements differ: for each texel, the largest
// difference (per component) within the 2 x 2 block of texels that starts at
// it, the block a bilinear lookup between it and its upper-right neighbours
// reads. The output warp looks this up once per pixel, so it does the
// costly luma-guided choice only at motion borders and one bilinear lookup
// everywhere else.
uniform sampler2D uForward;  // (displacement, confidence, hit), exact

layout( location = 0 ) out vec4 oColor;

vec2 displacement(ivec2 q, ivec2 mx) {
    vec4 f = texelFetch(uForward, clamp(q, ivec2(0), mx), 0);
    return (any(isnan(f.xy)) || any(isinf(f.xy))) ? vec2(0.0) : f.xy;
}

void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    ivec2 mx = textureSize(uForward, 0) - 1;
    vec2 a = displacement(p, mx), b = displacement(p + ivec2(1, 0), mx);
    vec2 c = displacement(p + ivec2(0, 1), mx), d = displacement(p + ivec2(1, 1), mx);
    vec2 spread = max(max(a, b), max(c, d)) - min(min(a, b), min(c, d));
    oColor = vec4(max(spread.x, spread.y), 0.0, 0.0, 1.0);
}
