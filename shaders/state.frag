// The camera's frame-arrival state, two texels updated once per analysis tick:
//   texel 0: (since, interval, isNew, count)  since = ms since the newest camera
//            frame arrived, interval = camera frame interval in ms, isNew = this
//            tick shows a new camera frame, count = new frames since the reset;
//   texel 1: (seen, dup, 0, 1)  seen = ms since the newest frame was first
//            seen, dup = share of host frames that repeat a camera frame.
// Both texels compute the whole update and each writes its own half.
uniform sampler2D uPrev;
uniform sampler2D uDiff;
uniform float uDt;
uniform float uReset;

layout( location = 0 ) out vec4 oColor;

bool bad(float v) { return isnan(v) || isinf(v); }

void main() {
    vec4 s = texelFetch(uPrev, ivec2(0, 0), 0);
    vec4 s1 = texelFetch(uPrev, ivec2(1, 0), 0);

    ivec2 n = textureSize(uDiff, 0);
    float total = 0.0;
    float tiles = 0.0;
    for (int j = 0; j < 64; ++j) {
        if (j >= n.y) break;
        for (int i = 0; i < 64; ++i) {
            if (i >= n.x) break;
            total += texelFetch(uDiff, ivec2(i, j), 0).r;
            tiles += 1.0;
        }
    }
    float d = tiles > 0.0 ? total / tiles : 0.0;
    bool isNew = d > 1.0e-7;

    float since = s.x + uDt;
    float seen = s1.x + uDt;
    float interval = s.y;
    float count = s.w;

    vec4 t0;
    vec4 t1;
    // A corrupt state (NaN, or an infinity that would turn into NaN on the
    // next update) is treated like a reset, so it never outlives one tick.
    if (uReset > 0.5 || bad(since) || bad(interval) || bad(seen) || bad(count) || bad(s1.y)) {
        t0 = vec4(0.0, max(uDt, 1.0), 1.0, 1.0);
        t1 = vec4(0.0, 0.0, 0.0, 1.0);
    } else {
        float dup = clamp(s1.y, 0.0, 1.0);
        dup = dup + 0.01 * ((isNew ? 0.0 : 1.0) - dup);
        if (isNew) {
            // Time between the host frames that showed the previous and
            // this camera frame.
            float meas = clamp(seen, 1.0, 250.0);
            float rate = count < 10.0 ? 0.25 : (count < 40.0 ? 0.12 : 0.05);
            interval = count < 2.5 ? meas : interval + rate * (meas - interval);
            // A camera slower than the host delivered this frame about one
            // interval after the previous one, somewhere inside the last
            // render interval. A camera as fast as the host leaves that phase
            // unobservable.
            bool slower = count > 2.5 && dup > 0.02;
            since = slower ? clamp(since - interval, 0.0, 0.95 * uDt) : 0.0;
            seen = 0.0;
            count = min(count + 1.0, 100000.0);
        }
        since = min(since, 100000.0);
        seen = min(seen, 100000.0);
        t0 = vec4(since, clamp(interval, 1.0, 250.0), isNew ? 1.0 : 0.0, count);
        t1 = vec4(seen, dup, 0.0, 1.0);
    }
    oColor = int(gl_FragCoord.x) == 0 ? t0 : t1;
}
