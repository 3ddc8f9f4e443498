// Copies a picture: texel for texel when the target has the picture's size
// (uExact), otherwise scaled with the bound sampler's filtering. No panel:
// this copy captures input frames, which must never contain the panel.
uniform sampler2D uSrc;
uniform vec2 uSrcMax;
uniform int uExact;
uniform ivec2 uOrigin;

in vec2 vUV;
layout( location = 0 ) out vec4 oColor;

void main() {
    if (uExact == 1) {
        oColor = texelFetch(uSrc, ivec2(gl_FragCoord.xy) - uOrigin, 0);
    } else {
        oColor = texture(uSrc, vUV * uSrcMax);
    }
}
