#version 440
// A soft shadow: the source's alpha blurred with a 5 x 5 binomial kernel (a Gaussian whose
// deviation is `spread` in texture coordinates), drawn in black at `strength`. One pass, compiled
// with the program, so no shader is generated while the program runs.
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec2 spread;
    float strength;
};
layout(binding = 1) uniform sampler2D source;

void main()
{
    const float weights[5] = float[](1.0, 4.0, 6.0, 4.0, 1.0);
    float alpha = 0.0;
    for (int i = 0; i < 5; ++i) {
        float row = 0.0;
        for (int j = 0; j < 5; ++j)
            row += weights[j] * texture(source, qt_TexCoord0 + vec2(j - 2, i - 2) * spread).a;
        alpha += weights[i] * row;
    }
    // Premultiplied black.
    fragColor = vec4(0.0, 0.0, 0.0, alpha / 256.0 * strength * qt_Opacity);
}
