// The pass-through output: the picture copied into the host framebuffer
// (texel for texel when the viewport has the picture's size, else scaled),
// with the info panel composed on top.
uniform sampler2D uSrc;
uniform vec2 uSrcMax;
uniform int uExact;
uniform ivec2 uOrigin;

in vec2 vUV;
layout( location = 0 ) out vec4 oColor;

void main() {
    vec4 colour;
    if (uExact == 1) {
        colour = texelFetch(uSrc, ivec2(gl_FragCoord.xy) - uOrigin, 0);
    } else {
        colour = texture(uSrc, vUV * uSrcMax);
    }
    oColor = applyHud(colour);
}
