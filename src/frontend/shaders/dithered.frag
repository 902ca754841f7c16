#version 440
// The plain background's dark gradient (kind 0, opaque) and its vignette (kind 1, black with an
// alpha rising from radius 200 to 900), each with noise below one colour step added, so the
// eight-bit result shows no bands across the slow ramps.
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec2 size;
    float kind;
};

// Interleaved gradient noise in [0, 1): even, and without visible pattern at one step.
float noise(vec2 p)
{
    return fract(52.9829189 * fract(dot(p, vec2(0.06711056, 0.00583715))));
}

void main()
{
    vec2 p = qt_TexCoord0 * size;
    float n = noise(floor(p)) / 255.0;
    if (kind < 0.5) {
        float grey = 0.06 * (1.0 - qt_TexCoord0.y);
        fragColor = vec4(vec3(max(grey + n - 0.5 / 255.0, 0.0)), 1.0) * qt_Opacity;
    } else {
        float a = 0.55 * clamp((length(p - 0.5 * size) - 200.0) / 700.0, 0.0, 1.0);
        // Premultiplied black at alpha a, plus the noise where the vignette darkens anything.
        fragColor = vec4(vec3(a > 0.0 ? n : 0.0), a) * qt_Opacity;
    }
}
