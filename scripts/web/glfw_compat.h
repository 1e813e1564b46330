/* Emscripten 3.1.6's GLFW lacks two functions that raylib's web platform
   calls. In a browser tab neither has anything to do (the page decides the
   canvas's size and the device pixel ratio), so they are no-ops here.
   scripts/setup.sh --web force-includes this file (-include) into raylib's
   C sources when it builds raylib for the web. */
#ifndef CORVEL_GLFW_COMPAT_H
#define CORVEL_GLFW_COMPAT_H

struct GLFWwindow;
typedef void (*corvel_glfw_content_scale_fun)(struct GLFWwindow*, float, float);

static inline void glfwSetWindowAttrib(struct GLFWwindow* window, int attribute, int value) {
    (void)window;
    (void)attribute;
    (void)value;
}

static inline corvel_glfw_content_scale_fun
glfwSetWindowContentScaleCallback(struct GLFWwindow* window, corvel_glfw_content_scale_fun callback) {
    (void)window;
    (void)callback;
    return 0;
}

#endif
