/* Runs emitted GLSL on an OpenGL 4.3 core driver (Mesa's llvmpipe in the tests, through EGL
 * without a window), handing each stage over as the OpenGL back end does: a vertex stage of a
 * device with draw parameters gets their lines after its first line (level 1 for OpenGL 4.6,
 * level 2 for GL_ARB_shader_draw_parameters).
 *
 *   gl_run link <level> <vert|frag|comp>:<file>...
 *     Compiles the stages and links them into one program.
 *   gl_run draw <vs.glsl> <ps.glsl> <vertices> <stride> <formats> <w> <h> <out>
 *     As vk_run draw: the vertices (packed records of <stride> bytes, attributes of the
 *     GpuAttrFormat numbers <formats> at locations from 0) drawn as a triangle list into a w x h
 *     RGBA8 texture cleared to 0,0,0,0, with the uniforms the back end sets (gpu_flip -1.0,
 *     gpu_zmap 1.0 without clip control, gpu_base_instance 0), then the texture's bytes, row 0
 *     first, written to <out>.
 *
 * Exit status: 0 done, 1 a stage, the link or the draw failed (the driver's log on standard
 * error), 2 usage, 3 no OpenGL 4.3 core context, 4 the driver lacks what the level needs. */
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

/* The program of the stages "<vert|frag|comp>:<file>", or 0 after saying why; *status is the
 * exit status to give then. */
static GLuint link_stages(int level, int count, char **stages, int *status) {
    GLuint program = glCreateProgram();
    char log[2048];
    *status = 2;
    for (int i = 0; i < count; i++) {
        const char *colon = strchr(stages[i], ':');
        if (!colon || colon - stages[i] != 4) return 0;
        GLenum kind = strncmp(stages[i], "vert", 4) == 0   ? GL_VERTEX_SHADER
                      : strncmp(stages[i], "frag", 4) == 0 ? GL_FRAGMENT_SHADER
                      : strncmp(stages[i], "comp", 4) == 0 ? GL_COMPUTE_SHADER
                                                           : 0;
        GLint len = 0;
        char *text = kind ? read_all(colon + 1, &len) : NULL;
        if (!text) return 0;
        /* The version line, the prologue, the rest: the pieces the back end gives the driver. */
        const char *line_end = memchr(text, '\n', (size_t)len);
        int prologue = kind == GL_VERTEX_SHADER && line_end ? level : 0;
        GLint first = prologue ? (GLint)(line_end - text + 1) : len;
        const GLchar *pieces[3] = {text, kPrologue[prologue], text + first};
        GLint lengths[3] = {first, (GLint)strlen(pieces[1]), len - first};
        GLuint shader = glCreateShader(kind);
        glShaderSource(shader, 3, pieces, lengths);
        glCompileShader(shader);
        free(text);
        GLint ok = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (!ok) {
            glGetShaderInfoLog(shader, sizeof log, NULL, log);
            fprintf(stderr, "%s: %s", stages[i], log);
            *status = 1;
            return 0;
        }
        glAttachShader(program, shader);
    }
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        glGetProgramInfoLog(program, sizeof log, NULL, log);
        fprintf(stderr, "link: %s", log);
        *status = 1;
        return 0;
    }
    return program;
}

static int run_link(int argc, char **argv) {
    if (argc < 4 || argv[2][0] < '0' || argv[2][0] > '2' || argv[2][1]) return 2;
    int level = argv[2][0] - '0';
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    if ((level == 1 && major * 10 + minor < 46) || (level == 2 && !has_extension("GL_ARB_shader_draw_parameters"))) {
        fprintf(stderr, "gl_run: OpenGL %d.%d of %s has no draw parameters of level %d\n", (int)major, (int)minor,
                (const char *)glGetString(GL_RENDERER), level);
        return 4;
    }
    int status;
    return link_stages(level, argc - 3, argv + 3, &status) ? 0 : status;
}

static int run_draw(int argc, char **argv) {
    if (argc != 10) return 2;
    char vs[4096], ps[4096];
    snprintf(vs, sizeof vs, "vert:%s", argv[2]);
    snprintf(ps, sizeof ps, "frag:%s", argv[3]);
    char *stages[2] = {vs, ps};
    int status;
    GLuint program = link_stages(0, 2, stages, &status);
    if (!program) return status;
    GLint vlen = 0;
    char *vertices = read_all(argv[4], &vlen);
    GLsizei stride = atoi(argv[5]), width = atoi(argv[7]), height = atoi(argv[8]);
    if (!vertices || stride <= 0 || width <= 0 || height <= 0) return 2;
    GLuint target, fbo, vao, vbo;
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, width, height);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        fputs("gl_run: the target is incomplete\n", stderr);
        return 1;
    }
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, vlen, vertices, GL_STATIC_DRAW);
    GLuint location = 0, offset = 0;
    for (const char *p = argv[6]; *p; location++) {
        int f = atoi(p), lanes = (f - 1) % 4 + 1;
        if (f < 1 || f > 12) return 2;
        glEnableVertexAttribArray(location);
        if (f <= 4) glVertexAttribFormat(location, lanes, GL_FLOAT, GL_FALSE, offset);
        else glVertexAttribIFormat(location, lanes, f <= 8 ? GL_INT : GL_UNSIGNED_INT, offset);
        glVertexAttribBinding(location, 0);
        offset += 4 * (GLuint)lanes;
        while (*p && *p != ',') p++;
        if (*p == ',') p++;
    }
    glBindVertexBuffer(0, vbo, 0, stride);
    glUseProgram(program);
    GLint flip = glGetUniformLocation(program, "gpu_flip"), zmap = glGetUniformLocation(program, "gpu_zmap"),
          base = glGetUniformLocation(program, "gpu_base_instance");
    if (flip < 0 || zmap < 0) {
        fputs("gl_run: the vertex stage has no gpu_flip or gpu_zmap\n", stderr);
        return 1;
    }
    glUniform1f(flip, -1.0f);
    glUniform1f(zmap, 1.0f);
    if (base >= 0) glUniform1ui(base, 0);
    glViewport(0, 0, width, height);
    glDisable(GL_CULL_FACE);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glDrawArrays(GL_TRIANGLES, 0, vlen / stride);
    unsigned char *pixels = malloc((size_t)width * (size_t)height * 4);
    if (!pixels) return 1;
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    if (glGetError() != GL_NO_ERROR) {
        fputs("gl_run: the draw failed\n", stderr);
        return 1;
    }
    FILE *out = fopen(argv[9], "wb");
    if (!out || fwrite(pixels, 1, (size_t)width * (size_t)height * 4, out) != (size_t)width * (size_t)height * 4) return 2;
    fclose(out);
    free(pixels);
    free(vertices);
    return 0;
}

int main(int argc, char **argv) {
    int link = argc > 1 && strcmp(argv[1], "link") == 0, draw = argc > 1 && strcmp(argv[1], "draw") == 0;
    if (!link && !draw) {
        fputs("usage: gl_run link <level 0|1|2> <vert|frag|comp>:<file>...\n"
              "       gl_run draw <vs.glsl> <ps.glsl> <vertices> <stride> <formats> <w> <h> <out>\n",
              stderr);
        return 2;
    }
    if (!open_context()) {
        fputs("gl_run: no OpenGL 4.3 core context\n", stderr);
        return 3;
    }
    return link ? run_link(argc, argv) : run_draw(argc, argv);
}
