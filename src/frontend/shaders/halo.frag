#version 440
// A dark halo: the source's shape grown by three steps of `spread` (texture coordinates) on every
// side, the most alpha found within that disc, strengthened so that faint text (white at 60 %)
// still makes a solid halo, drawn in black at `strength`. One pass, compiled with the program.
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
    float alpha = 0.0;
    for (int i = -3; i <= 3; ++i) {
        for (int j = -3; j <= 3; ++j) {
            if (i * i + j * j <= 10)
                alpha = max(alpha, texture(source, qt_TexCoord0 + vec2(j, i) * spread).a);
        }
    }
    // Premultiplied black.
    fragColor = vec4(0.0, 0.0, 0.0, min(alpha * 2.5, 1.0) * strength * qt_Opacity);
}
