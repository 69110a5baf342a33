// The quill template engine: everything a renderer needs.
#pragma once

#include "quill/func/error.hpp"       // TemplateError
#include "quill/func/rt/compile.hpp"  // compile_template
#include "quill/func/rt/escape.hpp"   // escape_html
#include "quill/func/rt/limits.hpp"   // RenderLimits
#include "quill/func/rt/path.hpp"     // TemplatePath, normalize_template_path, read_template_file
#include "quill/func/rt/runtime.hpp"  // TemplateRuntime, TemplateSource, add_template, CompiledTemplate
#include "quill/func/rt/value.hpp"    // Value (page data)
#include "quill/func/tpl.hpp"         // tokenize, Template, TemplateToken
