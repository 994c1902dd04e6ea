/* Compiles emitted GLSL with an OpenGL 4.3 core driver (Mesa's llvmpipe in the tests, through
 * EGL without a window) and links the stages given into one program, as the OpenGL back end
 * hands them over: a vertex stage of a device with draw parameters gets their lines after its
 * first line (level 1 for OpenGL 4.6, level 2 for GL_ARB_shader_draw_parameters).
 *
 *   gl_link <level> <vert|frag|comp>:<file>...
 *
 * Exit status: 0 linked, 1 a stage or the link refused (the driver's log on standard error),
 * 2 usage, 3 no OpenGL 4.3 core context, 4 the driver lacks what the level needs. */
#include <EGL/egl.h>
#include <EGL/eglext.h>
#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char *const kPrologue[3] = {
    "",
    "#define GPU_DRAW_PARAMETERS 1\n#define gpu_base_instance uint(gl_BaseInstance)\n",
    "#extension GL_ARB_shader_draw_parameters : require\n#define GPU_DRAW_PARAMETERS 1\n"
    "#define gpu_base_instance uint(gl_BaseInstanceARB)\n",
};

static char *read_all(const char *path, GLint *len) {
    FILE *f = fopen(path, "rb");
    if (!f) return NULL;
    fseek(f, 0, SEEK_END);
    long n = ftell(f);
    fseek(f, 0, SEEK_SET);
    char *text = malloc((size_t)n + 1);
    if (text && fread(text, 1, (size_t)n, f) != (size_t)n) {
        free(text);
        text = NULL;
    }
    fclose(f);
    if (text) text[n] = 0;
    *len = (GLint)n;
    return text;
}

static int open_context(void) {
    PFNEGLGETPLATFORMDISPLAYEXTPROC platform_display =
        (PFNEGLGETPLATFORMDISPLAYEXTPROC)eglGetProcAddress("eglGetPlatformDisplayEXT");
    if (!platform_display) return 0;
    EGLDisplay display = platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, NULL);
    EGLint major, minor;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor) || !eglBindAPI(EGL_OPENGL_API)) return 0;
    const EGLint attrs[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 3, EGL_CONTEXT_OPENGL_PROFILE_MASK,
                            EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attrs);
    return context != EGL_NO_CONTEXT && eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
}

static int has_extension(const char *name) {
    GLint n = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &n);
    for (GLint i = 0; i < n; i++)
        if (strcmp((const char *)glGetStringi(GL_EXTENSIONS, (GLuint)i), name) == 0) return 1;
    return 0;
}

int main(int argc, char **argv) {
    if (argc < 3 || argv[1][0] < '0' || argv[1][0] > '2' || argv[1][1]) {
        fputs("usage: gl_link <level 0|1|2> <vert|frag|comp>:<file>...\n", stderr);
        return 2;
    }
    int level = argv[1][0] - '0';
    if (!open_context()) {
        fputs("gl_link: no OpenGL 4.3 core context\n", stderr);
        return 3;
    }
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    if ((level == 1 && major * 10 + minor < 46) || (level == 2 && !has_extension("GL_ARB_shader_draw_parameters"))) {
        fprintf(stderr, "gl_link: OpenGL %d.%d of %s has no draw parameters of level %d\n", (int)major, (int)minor,
                (const char *)glGetString(GL_RENDERER), level);
        return 4;
    }
    GLuint program = glCreateProgram();
    char log[2048];
    for (int i = 2; i < argc; i++) {
        const char *colon = strchr(argv[i], ':');
        if (!colon || colon - argv[i] != 4) return 2;
        GLenum kind = strncmp(argv[i], "vert", 4) == 0   ? GL_VERTEX_SHADER
                      : strncmp(argv[i], "frag", 4) == 0 ? GL_FRAGMENT_SHADER
                      : strncmp(argv[i], "comp", 4) == 0 ? GL_COMPUTE_SHADER
                                                         : 0;
        GLint len = 0;
        char *text = kind ? read_all(colon + 1, &len) : NULL;
        if (!text) return 2;
        /* The version line, the prologue, the rest: the pieces the back end gives the driver. */
        const char *line_end = memchr(text, '\n', (size_t)len);
        int prologue = kind == GL_VERTEX_SHADER && line_end ? level : 0;
        GLint first = prologue ? (GLint)(line_end - text + 1) : len;
        const GLchar *pieces[3] = {text, kPrologue[prologue], text + first};
        GLint lengths[3] = {first, (GLint)strlen(pieces[1]), len - first};
        GLuint shader = glCreateShader(kind);
        glShaderSource(shader, 3, pieces, lengths);
        glCompileShader(shader);
        GLint ok = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (!ok) {
            glGetShaderInfoLog(shader, sizeof log, NULL, log);
            fprintf(stderr, "%s: %s", argv[i], log);
            return 1;
        }
        glAttachShader(program, shader);
        free(text);
    }
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        glGetProgramInfoLog(program, sizeof log, NULL, log);
        fprintf(stderr, "link: %s", log);
        return 1;
    }
    return 0;
}
