// One triangle that covers the whole viewport, from the vertex index alone:
// vertices 0, 1, 2 land on (0, 0), (2, 0), (0, 2) in UV, so vUV runs 0..1
// across the visible part and no vertex buffer is needed.
out vec2 vUV;

void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    vUV = p;
    gl_Position = vec4(2.0 * p - 1.0, 0.0, 1.0);
}
