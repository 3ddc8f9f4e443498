// Holds the luma of the camera frame before the newest one: on a tick with a
// new camera frame the luma of the previous tick (uA) becomes the held luma,
// otherwise the held luma (uB) carries over unchanged.
uniform sampler2D uA;
uniform sampler2D uB;
uniform sampler2D uState;

layout( location = 0 ) out vec4 oColor;

void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec4 st = texelFetch(uState, ivec2(0, 0), 0);
    oColor = st.z > 0.5 ? texelFetch(uA, p, 0) : texelFetch(uB, p, 0);
}
