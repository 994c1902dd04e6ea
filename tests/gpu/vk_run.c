/* Runs emitted SPIR-V on a Vulkan device (lavapipe in the tests), with the validation layer when
 * it is installed, any message of it failing the run.
 *
 *   vk_run compute <spv> <entry> <job> <out>
 *     The job file: three u32 workgroup counts, then buffers until its end, each a u32 binding
 *     number and a u32 byte size and that many bytes. Each is a storage buffer of set 0 at its
 *     binding; after the dispatch every buffer is written to <out> in the same form.
 *   vk_run draw <vs.spv> <vs entry> <ps.spv> <ps entry> <vertices> <stride> <formats> <w> <h> <out>
 *     Draws the vertices (a file of packed records of <stride> bytes; <formats> lists the
 *     attributes of its one stream as GpuAttrFormat numbers separated by commas, at locations
 *     from 0 and offsets following one another)
 *     as a triangle list into a w x h RGBA8 target cleared to 0,0,0,0, then writes the target's
 *     bytes, row 0 first, to <out>.
 * Exit status: 0 done, 1 a Vulkan or validation failure (said on standard error), 2 usage. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vulkan/vulkan.h>

/* Runs one dispatch or one draw on the first Vulkan device and writes the resulting memory to a
   file. main picks the mode; both modes open a Gpu, fill mapped buffers, build a pipeline, record
   a command buffer from begin and hand it to finish, which waits, so that the results can then be
   read through the mapped pointers. A failing Vulkan call ends the process at once through check.
   Validation messages are counted in g_layer_errors instead and change the exit status at the end,
   after the output has been written. */
static int g_layer_errors;

/* Called by the validation layer while a Vulkan call is running. Returning VK_FALSE lets that call
   go on, so one run can report several messages. */
static VKAPI_ATTR VkBool32 VKAPI_CALL on_message(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                 VkDebugUtilsMessageTypeFlagsEXT type,
                                                 const VkDebugUtilsMessengerCallbackDataEXT *data, void *user) {
    (void)type;
    (void)user;
    /* The severity bits grow with gravity, so the comparison takes in warnings and errors and
       leaves out info and verbose messages. */
    if (severity >= VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) {
        fprintf(stderr, "validation: %s\n", data->pMessage);
        g_layer_errors++;
    }
    return VK_FALSE;
}

/* Treats every code but VK_SUCCESS as fatal, positive status codes such as VK_INCOMPLETE included.
   A call that may rightly return one of those has to test its result itself, as the device
   enumeration in open_gpu does. */
static void check(VkResult r, const char *what) {
    if (r != VK_SUCCESS) {
        fprintf(stderr, "vk_run: %s failed (VkResult %d)\n", what, (int)r);
        exit(1);
    }
}

/* Returns the whole file in memory the caller owns. It does not return on failure but exits with
   status 2, so callers need no null test. */
static unsigned char *read_all(const char *path, size_t *len) {
    FILE *f = fopen(path, "rb");
    if (!f) {
        fprintf(stderr, "vk_run: cannot read %s\n", path);
        exit(2);
    }
    fseek(f, 0, SEEK_END);
    long n = ftell(f);
    fseek(f, 0, SEEK_SET);
    /* The extra byte keeps the request above zero for an empty file, where malloc(0) could return
       NULL and look like a failure. */
    unsigned char *bytes = malloc((size_t)n + 1);
    if (!bytes || fread(bytes, 1, (size_t)n, f) != (size_t)n) {
        fprintf(stderr, "vk_run: cannot read %s\n", path);
        exit(2);
    }
    fclose(f);
    *len = (size_t)n;
    return bytes;
}

/* What both modes share once open_gpu has filled it. family serves the queue and the command pool,
   which must agree; memory is the device's table of memory types, kept for memory_type. messenger
   stays null when the layer is absent. */
struct Gpu {
    VkInstance instance;
    VkDebugUtilsMessengerEXT messenger;
    VkPhysicalDevice physical;
    VkDevice device;
    VkQueue queue;
    uint32_t family;
    VkCommandPool pool;
    VkPhysicalDeviceMemoryProperties memory;
};

static int has_layer(const char *name) {
    uint32_t n = 0;
    vkEnumerateInstanceLayerProperties(&n, NULL);
    /* At least one element is requested, so that a system without layers does not depend on what
       calloc does with a count of zero. */
    VkLayerProperties *layers = calloc(n ? n : 1, sizeof *layers);
    vkEnumerateInstanceLayerProperties(&n, layers);
    int found = 0;
    for (uint32_t i = 0; i < n; i++)
        if (strcmp(layers[i].layerName, name) == 0) found = 1;
    free(layers);
    return found;
}

/* Fills g in dependency order: instance, messenger, physical device, queue family, device, queue,
   command pool. The messenger comes right after the instance so that messages about the later
   steps are counted too. */
static void open_gpu(struct Gpu *g) {
    const char *layer = "VK_LAYER_KHRONOS_validation";
    int validate = has_layer(layer);
    /* With VESK_CI set to any value, a missing layer fails the run instead of silently dropping
       the validation. */
    if (!validate && getenv("VESK_CI")) {
        fprintf(stderr, "vk_run: the validation layer is not installed\n");
        exit(1);
    }
    VkApplicationInfo app = {VK_STRUCTURE_TYPE_APPLICATION_INFO, NULL, "vk_run", 1, "vesk", 1, VK_API_VERSION_1_3};
    const char *exts[] = {VK_EXT_DEBUG_UTILS_EXTENSION_NAME};
    /* Without the layer both counts are 0, and Vulkan then ignores the name arrays, so the same
       structure serves both cases. */
    VkInstanceCreateInfo ici = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO, NULL, 0, &app, validate ? 1u : 0u, &layer,
                                validate ? 1u : 0u, exts};
    check(vkCreateInstance(&ici, NULL, &g->instance), "vkCreateInstance");
    if (validate) {
        /* An extension function has to be looked up through the instance, which is why this can
           happen only after vkCreateInstance. */
        PFN_vkCreateDebugUtilsMessengerEXT create =
            (PFN_vkCreateDebugUtilsMessengerEXT)vkGetInstanceProcAddr(g->instance, "vkCreateDebugUtilsMessengerEXT");
        VkDebugUtilsMessengerCreateInfoEXT mci = {VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT, NULL, 0,
                                                  VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                                                      VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT,
                                                  VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                                                      VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT,
                                                  on_message, NULL};
        if (create) check(create(g->instance, &mci, NULL, &g->messenger), "vkCreateDebugUtilsMessengerEXT");
    }
    /* Room for one device is offered, so the first one listed is used. On a system with several,
       the call returns VK_INCOMPLETE, which is a success here. */
    uint32_t n = 1;
    VkResult r = vkEnumeratePhysicalDevices(g->instance, &n, &g->physical);
    if ((r != VK_SUCCESS && r != VK_INCOMPLETE) || n == 0) {
        fprintf(stderr, "vk_run: no Vulkan device\n");
        exit(1);
    }
    vkGetPhysicalDeviceMemoryProperties(g->physical, &g->memory);
    uint32_t families = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(g->physical, &families, NULL);
    VkQueueFamilyProperties *props = calloc(families, sizeof *props);
    vkGetPhysicalDeviceQueueFamilyProperties(g->physical, &families, props);
    /* UINT32_MAX stands for "none found" and also keeps the loop going; the first family that does
       both graphics and compute ends it. One family for both lets a single queue and pool serve
       either mode. */
    g->family = UINT32_MAX;
    for (uint32_t i = 0; i < families && g->family == UINT32_MAX; i++)
        if ((props[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) && (props[i].queueFlags & VK_QUEUE_COMPUTE_BIT)) g->family = i;
    free(props);
    if (g->family == UINT32_MAX) {
        fprintf(stderr, "vk_run: no queue for graphics and compute\n");
        exit(1);
    }
    float priority = 1.0f;
    VkDeviceQueueCreateInfo qci = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO, NULL, 0, g->family, 1, &priority};
    /* Dynamic rendering lets run_draw work without render pass or framebuffer objects; the 64-bit
       features admit shaders that use such integers and floats. All three are requested in both
       modes, so a device lacking one of them fails at vkCreateDevice even for a job that does not
       use it. */
    VkPhysicalDeviceVulkan13Features f13 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
    f13.dynamicRendering = VK_TRUE;
    VkPhysicalDeviceFeatures2 features = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &f13};
    features.features.shaderInt64 = VK_TRUE;
    features.features.shaderFloat64 = VK_TRUE;
    /* The features travel in the pNext chain, so the last member, pEnabledFeatures, must be NULL. */
    VkDeviceCreateInfo dci = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, &features, 0, 1, &qci, 0, NULL, 0, NULL, NULL};
    check(vkCreateDevice(g->physical, &dci, NULL, &g->device), "vkCreateDevice");
    vkGetDeviceQueue(g->device, g->family, 0, &g->queue);
    VkCommandPoolCreateInfo pci = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, NULL, 0, g->family};
    check(vkCreateCommandPool(g->device, &pci, NULL, &g->pool), "vkCreateCommandPool");
}

/* Finds the first memory type that the resource allows (bit i of bits stands for type i) and that
   has all the wanted flags. With bits 6 and want 6, type 0 is not allowed, type 1 with flags 1
   fails the test, and type 2 with flags 7 is returned. A want of 0 accepts the first allowed type. */
static uint32_t memory_type(struct Gpu *g, uint32_t bits, VkMemoryPropertyFlags want) {
    for (uint32_t i = 0; i < g->memory.memoryTypeCount; i++)
        if ((bits & (1u << i)) && (g->memory.memoryTypes[i].propertyFlags & want) == want) return i;
    fprintf(stderr, "vk_run: no host-visible memory\n");
    exit(1);
}

/* A buffer with its own allocation, mapped from creation on. size is the size asked for, which can
   be less than what was allocated; binding is set by run_compute and left unset for the buffers of
   a draw. */
struct Buffer {
    VkBuffer buffer;
    VkDeviceMemory memory;
    void *map;
    uint32_t binding;
    uint32_t size;
};

static void make_buffer(struct Gpu *g, struct Buffer *b, uint32_t size, VkBufferUsageFlags usage) {
    /* Vulkan forbids buffers of size 0, so an empty one gets 4 bytes. b->size still records 0, and
       run_compute therefore writes no contents for it. */
    VkBufferCreateInfo bci = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO, NULL, 0, size ? size : 4, usage, VK_SHARING_MODE_EXCLUSIVE, 0, NULL};
    check(vkCreateBuffer(g->device, &bci, NULL, &b->buffer), "vkCreateBuffer");
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(g->device, b->buffer, &req);
    /* Coherent memory is what lets the callers use plain memcpy and fwrite on the map without
       flush or invalidate calls. Any other memory type would need them. */
    VkMemoryAllocateInfo mai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, NULL, req.size,
                                memory_type(g, req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT)};
    check(vkAllocateMemory(g->device, &mai, NULL, &b->memory), "vkAllocateMemory");
    check(vkBindBufferMemory(g->device, b->buffer, b->memory, 0), "vkBindBufferMemory");
    check(vkMapMemory(g->device, b->memory, 0, VK_WHOLE_SIZE, 0, &b->map), "vkMapMemory");
    b->size = size;
}

/* The module keeps nothing of the file's bytes after creation, so they are freed here. Vulkan
   takes the length in bytes and requires a multiple of 4. */
static VkShaderModule shader(struct Gpu *g, const char *path) {
    size_t len;
    unsigned char *code = read_all(path, &len);
    VkShaderModuleCreateInfo sci = {VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO, NULL, 0, len, (const uint32_t *)code};
    VkShaderModule m;
    check(vkCreateShaderModule(g->device, &sci, NULL, &m), "vkCreateShaderModule");
    free(code);
    return m;
}

static VkCommandBuffer begin(struct Gpu *g) {
    VkCommandBufferAllocateInfo cai = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, NULL, g->pool, VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
    VkCommandBuffer cb;
    check(vkAllocateCommandBuffers(g->device, &cai, &cb), "vkAllocateCommandBuffers");
    VkCommandBufferBeginInfo cbi = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO, NULL, VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT, NULL};
    check(vkBeginCommandBuffer(cb, &cbi), "vkBeginCommandBuffer");
    return cb;
}

/* Submits and blocks until the queue is idle, so no fence is needed. The submission also makes
   earlier host writes to the mapped buffers visible to the device, which is why no barrier
   precedes the dispatch or the draw. */
static void finish(struct Gpu *g, VkCommandBuffer cb) {
    check(vkEndCommandBuffer(cb), "vkEndCommandBuffer");
    VkSubmitInfo si = {VK_STRUCTURE_TYPE_SUBMIT_INFO, NULL, 0, NULL, NULL, 1, &cb, 0, NULL};
    check(vkQueueSubmit(g->queue, 1, &si, VK_NULL_HANDLE), "vkQueueSubmit");
    check(vkQueueWaitIdle(g->queue), "vkQueueWaitIdle");
}

/* Reads a little-endian word byte by byte, so p needs no alignment; in a job, a buffer of odd size
   leaves the next header unaligned. The bytes 2C 01 00 00 give 300. */
static uint32_t word_at(const unsigned char *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

static int run_compute(int argc, char **argv) {
    if (argc != 6) return 2;
    struct Gpu g = {0};
    open_gpu(&g);
    size_t len;
    unsigned char *job = read_all(argv[4], &len);
    if (len < 12) return 2;
    uint32_t groups[3] = {word_at(job), word_at(job + 4), word_at(job + 8)};
    struct Buffer buffers[80];
    uint32_t count = 0;
    /* Walks header and contents in turn. The arith job of compute_twins has headers at 12, 1044,
       2076 and 3108 and ends at 5164, where no further header fits and the loop stops. Fewer than
       8 bytes left over at the end are ignored. */
    for (size_t at = 12; at + 8 <= len && count < 80; count++) {
        struct Buffer *b = &buffers[count];
        b->binding = word_at(job + at);
        uint32_t size = word_at(job + at + 4);
        at += 8;
        /* The contents must lie wholly within the file, or the memcpy below would read past the
           end of job. */
        if (at + size > len) return 2;
        make_buffer(&g, b, size, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
        memcpy(b->map, job + at, size);
        at += size;
    }
    VkDescriptorSetLayoutBinding bindings[80];
    /* A pool size must have a descriptor count above 0, even when the job has no buffers. */
    VkDescriptorPoolSize pool_size = {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, count ? count : 1};
    /* The binding number comes from the job, not from the position in it, so gaps are fine: the
       uniform job uses 0, 1 and 128. Numbers must not repeat within a job, since a set layout
       needs distinct bindings. */
    for (uint32_t i = 0; i < count; i++) {
        VkDescriptorSetLayoutBinding b = {buffers[i].binding, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT, NULL};
        bindings[i] = b;
    }
    VkDescriptorSetLayoutCreateInfo lci = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, NULL, 0, count, bindings};
    VkDescriptorSetLayout set_layout;
    check(vkCreateDescriptorSetLayout(g.device, &lci, NULL, &set_layout), "vkCreateDescriptorSetLayout");
    VkPipelineLayoutCreateInfo plci = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO, NULL, 0, 1, &set_layout, 0, NULL};
    VkPipelineLayout layout;
    check(vkCreatePipelineLayout(g.device, &plci, NULL, &layout), "vkCreatePipelineLayout");
    VkShaderModule m = shader(&g, argv[2]);
    VkComputePipelineCreateInfo cpci = {VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO, NULL, 0,
                                        {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, NULL, 0, VK_SHADER_STAGE_COMPUTE_BIT, m, argv[3], NULL},
                                        layout, VK_NULL_HANDLE, -1};
    VkPipeline pipeline;
    check(vkCreateComputePipelines(g.device, VK_NULL_HANDLE, 1, &cpci, NULL, &pipeline), "vkCreateComputePipelines");
    VkDescriptorPoolCreateInfo dpci = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO, NULL, 0, 1, 1, &pool_size};
    VkDescriptorPool dpool;
    check(vkCreateDescriptorPool(g.device, &dpci, NULL, &dpool), "vkCreateDescriptorPool");
    VkDescriptorSetAllocateInfo dsai = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO, NULL, dpool, 1, &set_layout};
    VkDescriptorSet set;
    check(vkAllocateDescriptorSets(g.device, &dsai, &set), "vkAllocateDescriptorSets");
    /* The set is written before it is bound in the command buffer, because updating it afterwards
       would invalidate the recording. info can live inside the loop since the call reads it before
       returning. */
    for (uint32_t i = 0; i < count; i++) {
        VkDescriptorBufferInfo info = {buffers[i].buffer, 0, VK_WHOLE_SIZE};
        VkWriteDescriptorSet w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, NULL, set, buffers[i].binding, 0, 1,
                                  VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, NULL, &info, NULL};
        vkUpdateDescriptorSets(g.device, 1, &w, 0, NULL);
    }
    VkCommandBuffer cb = begin(&g);
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
    vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, layout, 0, 1, &set, 0, NULL);
    vkCmdDispatch(cb, groups[0], groups[1], groups[2]);
    /* Waiting for the queue does not by itself make shader writes visible to the host. This
       dependency does, and without it the mapped memory read below could be stale. */
    VkMemoryBarrier barrier = {VK_STRUCTURE_TYPE_MEMORY_BARRIER, NULL, VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT};
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &barrier, 0, NULL, 0, NULL);
    finish(&g, cb);
    FILE *out = fopen(argv[5], "wb");
    if (!out) return 2;
    /* The workgroup counts are copied unchanged and the buffers keep their order, so the output
       can be compared byte for byte with the expected file of compute_twins. */
    fwrite(job, 1, 12, out);
    for (uint32_t i = 0; i < count; i++) {
        uint32_t head[2] = {buffers[i].binding, buffers[i].size};
        fwrite(head, 4, 2, out);
        fwrite(buffers[i].map, 1, buffers[i].size, out);
    }
    fclose(out);
    vkDeviceWaitIdle(g.device);
    return g_layer_errors ? 1 : 0;
}

/* The numbers run in three groups of four, float, signed and unsigned, with one to four lanes in
   each: 7 is the third of the signed group, so three signed lanes. Anything outside 1 to 12 gives
   VK_FORMAT_UNDEFINED, which run_draw refuses; that covers text that is no number, for which atoi
   returns 0. */
static VkFormat attr_format(int f) {
    static const VkFormat formats[13] = {VK_FORMAT_UNDEFINED,
                                         VK_FORMAT_R32_SFLOAT, VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R32G32B32_SFLOAT, VK_FORMAT_R32G32B32A32_SFLOAT,
                                         VK_FORMAT_R32_SINT, VK_FORMAT_R32G32_SINT, VK_FORMAT_R32G32B32_SINT, VK_FORMAT_R32G32B32A32_SINT,
                                         VK_FORMAT_R32_UINT, VK_FORMAT_R32G32_UINT, VK_FORMAT_R32G32B32_UINT, VK_FORMAT_R32G32B32A32_UINT};
    return f >= 1 && f <= 12 ? formats[f] : VK_FORMAT_UNDEFINED;
}

/* Sizes of the formats attr_format hands out. The default stands for the four-lane ones, so a
   format of another size added there needs a case here. */
static uint32_t format_size(VkFormat f) {
    switch (f) {
    case VK_FORMAT_R32_SFLOAT: case VK_FORMAT_R32_SINT: case VK_FORMAT_R32_UINT: return 4;
    case VK_FORMAT_R32G32_SFLOAT: case VK_FORMAT_R32G32_SINT: case VK_FORMAT_R32G32_UINT: return 8;
    case VK_FORMAT_R32G32B32_SFLOAT: case VK_FORMAT_R32G32B32_SINT: case VK_FORMAT_R32G32B32_UINT: return 12;
    default: return 16;
    }
}

static int run_draw(int argc, char **argv) {
    if (argc != 12) return 2;
    struct Gpu g = {0};
    open_gpu(&g);
    size_t vlen;
    unsigned char *vertices = read_all(argv[6], &vlen);
    uint32_t stride = (uint32_t)atoi(argv[7]);
    uint32_t width = (uint32_t)atoi(argv[9]), height = (uint32_t)atoi(argv[10]);
    /* atoi gives 0 for text that is no number, so this also refuses such arguments. A zero stride
       would later divide by zero in the vertex count. */
    if (!stride || !width || !height) return 2;
    VkVertexInputAttributeDescription attrs[16];
    uint32_t nattrs = 0, offset = 0;
    /* The list "3,4" gives location 0 three floats at offset 0 and location 1 four floats at
       offset 12, 28 bytes in all. atoi stops at the comma by itself; the steps at the end move p
       past it to the next number. */
    for (const char *p = argv[8]; *p && nattrs < 16;) {
        VkFormat f = attr_format(atoi(p));
        if (f == VK_FORMAT_UNDEFINED) return 2;
        VkVertexInputAttributeDescription a = {nattrs, 0, f, offset};
        attrs[nattrs++] = a;
        offset += format_size(f);
        while (*p && *p != ',') p++;
        if (*p == ',') p++;
    }
    struct Buffer vbuf;
    make_buffer(&g, &vbuf, (uint32_t)vlen, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
    memcpy(vbuf.map, vertices, vlen);
    /* The target and a buffer to read it back through. */
    VkImageCreateInfo ici = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO, NULL, 0, VK_IMAGE_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM,
                             {width, height, 1}, 1, 1, VK_SAMPLE_COUNT_1_BIT, VK_IMAGE_TILING_OPTIMAL,
                             VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT, VK_SHARING_MODE_EXCLUSIVE, 0, NULL,
                             VK_IMAGE_LAYOUT_UNDEFINED};
    VkImage image;
    check(vkCreateImage(g.device, &ici, NULL, &image), "vkCreateImage");
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(g.device, image, &req);
    /* No flags are wanted because the host does not map the image: optimal tiling has an opaque
       layout, so the pixels come back through the readback buffer. */
    VkMemoryAllocateInfo mai = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, NULL, req.size, memory_type(&g, req.memoryTypeBits, 0)};
    VkDeviceMemory image_memory;
    check(vkAllocateMemory(g.device, &mai, NULL, &image_memory), "vkAllocateMemory");
    check(vkBindImageMemory(g.device, image, image_memory, 0), "vkBindImageMemory");
    VkImageViewCreateInfo vci = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO, NULL, 0, image, VK_IMAGE_VIEW_TYPE_2D, VK_FORMAT_R8G8B8A8_UNORM,
                                 {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY},
                                 {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}};
    VkImageView view;
    check(vkCreateImageView(g.device, &vci, NULL, &view), "vkCreateImageView");
    struct Buffer readback;
    make_buffer(&g, &readback, width * height * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    /* The pipeline: one stream, a triangle list, no depth, no blending, viewport and scissor
       the whole target. */
    VkPipelineLayoutCreateInfo plci = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO, NULL, 0, 0, NULL, 0, NULL};
    VkPipelineLayout layout;
    check(vkCreatePipelineLayout(g.device, &plci, NULL, &layout), "vkCreatePipelineLayout");
    VkShaderModule vs = shader(&g, argv[2]), ps = shader(&g, argv[4]);
    VkPipelineShaderStageCreateInfo stages[2] = {
        {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, NULL, 0, VK_SHADER_STAGE_VERTEX_BIT, vs, argv[3], NULL},
        {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, NULL, 0, VK_SHADER_STAGE_FRAGMENT_BIT, ps, argv[5], NULL}};
    VkVertexInputBindingDescription vbind = {0, stride, VK_VERTEX_INPUT_RATE_VERTEX};
    VkPipelineVertexInputStateCreateInfo vin = {VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO, NULL, 0, 1, &vbind, nattrs, attrs};
    VkPipelineInputAssemblyStateCreateInfo ia = {VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO, NULL, 0,
                                                 VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, VK_FALSE};
    /* With a positive height, y = -1 in normalized device coordinates falls on row 0, the first
       row written to the file. */
    VkViewport viewport = {0, 0, (float)width, (float)height, 0, 1};
    VkRect2D scissor = {{0, 0}, {width, height}};
    VkPipelineViewportStateCreateInfo vp = {VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO, NULL, 0, 1, &viewport, 1, &scissor};
    /* Nothing is culled, so triangles of either winding are drawn. The final 1.0f is the line
       width, which must be 1 unless the wide lines feature is enabled. */
    VkPipelineRasterizationStateCreateInfo rs = {VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO, NULL, 0, VK_FALSE, VK_FALSE,
                                                 VK_POLYGON_MODE_FILL, VK_CULL_MODE_NONE, VK_FRONT_FACE_COUNTER_CLOCKWISE, VK_FALSE, 0, 0, 0, 1.0f};
    VkPipelineMultisampleStateCreateInfo ms = {VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO, NULL, 0, VK_SAMPLE_COUNT_1_BIT};
    /* The mask 0xF lets all four channels through; with 0 the target would keep its clear colour. */
    VkPipelineColorBlendAttachmentState att = {VK_FALSE, 0, 0, 0, 0, 0, 0, 0xF};
    VkPipelineColorBlendStateCreateInfo cb_state = {VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO, NULL, 0, VK_FALSE,
                                                    VK_LOGIC_OP_COPY, 1, &att, {0, 0, 0, 0}};
    VkFormat color_format = VK_FORMAT_R8G8B8A8_UNORM;
    /* Chained into the pipeline in place of a render pass, which is why that handle is null below.
       Its colour format must match the one of the view rendered to. */
    VkPipelineRenderingCreateInfo rendering = {VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO, NULL, 0, 1, &color_format,
                                               VK_FORMAT_UNDEFINED, VK_FORMAT_UNDEFINED};
    VkGraphicsPipelineCreateInfo gpci = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO, &rendering, 0, 2, stages, &vin, &ia, NULL,
                                         &vp, &rs, &ms, NULL, &cb_state, NULL, layout, VK_NULL_HANDLE, 0, VK_NULL_HANDLE, -1};
    VkPipeline pipeline;
    check(vkCreateGraphicsPipelines(g.device, VK_NULL_HANDLE, 1, &gpci, NULL, &pipeline), "vkCreateGraphicsPipelines");
    VkCommandBuffer cb = begin(&g);
    /* Starting from the undefined layout discards the old contents, which does no harm since the
       attachment is cleared on load. */
    VkImageMemoryBarrier to_target = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER, NULL, 0, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                                      VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_QUEUE_FAMILY_IGNORED,
                                      VK_QUEUE_FAMILY_IGNORED, image, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}};
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0, 0, NULL, 0, NULL, 1, &to_target);
    VkRenderingAttachmentInfo color = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO, NULL, view, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                                       VK_RESOLVE_MODE_NONE, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED, VK_ATTACHMENT_LOAD_OP_CLEAR,
                                       VK_ATTACHMENT_STORE_OP_STORE, {{{0, 0, 0, 0}}}};
    VkRenderingInfo ri = {VK_STRUCTURE_TYPE_RENDERING_INFO, NULL, 0, {{0, 0}, {width, height}}, 1, 0, 1, &color, NULL, NULL};
    vkCmdBeginRendering(cb, &ri);
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    VkDeviceSize zero = 0;
    vkCmdBindVertexBuffers(cb, 0, 1, &vbuf.buffer, &zero);
    /* The division drops an incomplete record at the end of the file: 84 bytes at stride 28 are 3
       vertices, and so are 90. */
    vkCmdDraw(cb, (uint32_t)(vlen / stride), 1, 0, 0);
    vkCmdEndRendering(cb);
    /* Makes the colour writes available to the copy and moves the image to the layout the copy
       names. It is recorded after vkCmdEndRendering because such a layout change is not allowed
       inside rendering. */
    VkImageMemoryBarrier to_copy = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER, NULL, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
                                    VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_QUEUE_FAMILY_IGNORED,
                                    VK_QUEUE_FAMILY_IGNORED, image, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1}};
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, NULL, 0, NULL, 1, &to_copy);
    /* A row length and image height of 0 mean tightly packed rows, so pixel (x, y) lands at (y *
       width + x) * 4; in a target 4 wide, pixel (1, 2) is at byte 36. */
    VkBufferImageCopy region = {0, 0, 0, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {0, 0, 0}, {width, height, 1}};
    vkCmdCopyImageToBuffer(cb, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback.buffer, 1, &region);
    /* The same hand-over to the host as in run_compute, here for the bytes written by the copy. */
    VkMemoryBarrier host = {VK_STRUCTURE_TYPE_MEMORY_BARRIER, NULL, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT};
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &host, 0, NULL, 0, NULL);
    finish(&g, cb);
    FILE *out = fopen(argv[11], "wb");
    if (!out) return 2;
    fwrite(readback.map, 1, width * height * 4, out);
    fclose(out);
    vkDeviceWaitIdle(g.device);
    free(vertices);
    return g_layer_errors ? 1 : 0;
}

/* A wrong argument count within a known mode also gives status 2, returned by the mode's function
   before it opens a device and without the usage text. */
int main(int argc, char **argv) {
    if (argc > 1 && strcmp(argv[1], "compute") == 0) return run_compute(argc, argv);
    if (argc > 1 && strcmp(argv[1], "draw") == 0) return run_draw(argc, argv);
    fputs("usage: vk_run compute <spv> <entry> <job> <out>\n"
          "       vk_run draw <vs.spv> <vs entry> <ps.spv> <ps entry> <vertices> <stride> <formats> <w> <h> <out>\n",
          stderr);
    return 2;
}
