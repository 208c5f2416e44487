/*
 * Renders one HTML document with litehtml and cairo. Page serves as litehtml's container: it
 * answers the font, image, clip and drawing callbacks and reports titles, image requests and link
 * clicks to its PageHost. Load parses the document and lays it out at the view width; Draw paints
 * it shifted up by a scroll offset; the mouse methods turn view coordinates into document ones and
 * track the link under the pointer. Each image is requested once per resolved URL and measures 0×0
 * until ImageArrived decodes its PNG bytes. During a draw, every painting callback intersects the
 * clip stack that set_clip and del_clip keep.
 */
#include "page.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "fetch.h"
#include "url.h"

namespace webview {

// The handle litehtml holds for a font. Ascent and descent are in whole pixels, rounded up, and
// decoration keeps litehtml's underline, line-through and overline bits for draw_text.
struct Page::Font {
  cairo_scaled_font_t* scaled = nullptr;
  int ascent = 0;
  int descent = 0;
  int size = 0;
  unsigned int decoration = 0;
};

namespace {

// Strips whitespace and both quote characters, so that a CSS family such as "  'Times New Roman' "
// becomes Times New Roman. Input made only of those characters gives an empty string.
std::string Trim(std::string s) {
  const char* space = " \t\r\n\"'";
  const auto b = s.find_first_not_of(space);
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(space);
  return s.substr(b, e - b + 1);
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Whether fontconfig holds a face of this family (generic names always pass).
bool HaveFamily(const std::string& family) {
  // Generic names pass without a lookup. For any other name, fontconfig answers with its best
  // substitute, and the family counts as present only when that substitute's name equals the one
  // asked for, compared in lowercase.
  static const char* generic[] = {"serif", "sans-serif", "monospace", "cursive", "fantasy"};
  const std::string lower = Lower(family);
  for (const char* g : generic)
    if (lower == g) return true;
  // The answers are cached per lowercased name for the whole process, and the mutex guards that
  // shared map.
  static std::mutex mutex;
  static std::unordered_map<std::string, bool> known;
  std::lock_guard<std::mutex> lock(mutex);
  const auto it = known.find(lower);
  if (it != known.end()) return it->second;
  bool found = false;
  if (FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family.c_str()))) {
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
      FcChar8* name = nullptr;
      if (FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch && name != nullptr)
        found = Lower(reinterpret_cast<const char*>(name)) == lower;
      FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
  }
  known.emplace(lower, found);
  return found;
}

// The first family of a CSS list that is installed, else the default.
std::string PickFamily(const char* list) {
  // A null list counts as empty. Testing start <= size makes the last entry get a turn even
  // without a trailing comma. For example, with "Foo, Arial, serif" and no Foo installed, Arial is
  // chosen if present, and serif otherwise.
  std::string all = list != nullptr ? list : "";
  std::size_t start = 0;
  while (start <= all.size()) {
    const auto comma = all.find(',', start);
    const std::string family = Trim(all.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!family.empty() && HaveFamily(family)) return family;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return "sans-serif";
}

void SetColor(cairo_t* cr, const litehtml::web_color& c) {
  // litehtml colors run from 0 to 255 and cairo's from 0 to 1, so 128 becomes about 0.5.
  cairo_set_source_rgba(cr, c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0);
}

// A cairo read callback over an in-memory string; the pair holds the bytes and the offset read so
// far. A request past the end returns a read error, which leaves the decoded surface in an error
// state.
cairo_status_t ReadBytes(void* closure, unsigned char* data, unsigned int length) {
  auto* cursor = static_cast<std::pair<const std::string*, std::size_t>*>(closure);
  if (cursor->second + length > cursor->first->size()) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, cursor->first->data() + cursor->second, length);
  cursor->second += length;
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

Page::Page(PageHost& host, litehtml::context& context, std::string baseUrl, int width, int height)
    : host_(host), context_(context), baseUrl_(std::move(baseUrl)), width_(width), height_(height) {
  measureSurface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  measure_ = cairo_create(measureSurface_);
}

Page::~Page() {
  document_.reset();  // its fonts go back through delete_font first
  for (auto& image : images_)
    if (image.second) cairo_surface_destroy(image.second);
  cairo_destroy(measure_);
  cairo_surface_destroy(measureSurface_);
}

bool Page::Load(const std::string& utf8Html) {
  // The Page itself is the container, so parsing already calls create_font, load_image and the
  // other callbacks. A null document means the parse failed.
  document_ = litehtml::document::createFromUTF8(utf8Html.c_str(), this, &context_);
  if (!document_) return false;
  Layout();
  return true;
}

void Page::Layout() {
  // Layout depends only on width_; the document's height follows from it.
  if (document_) document_->render(width_);
}

int Page::Height() const { return document_ ? document_->height() : 0; }

void Page::ImageArrived(const std::string& url, const std::string& bytes) {
  auto it = images_.find(url);
  // Ignores URLs never requested through load_image, images already decoded, and empty answers. A
  // failed decode leaves the entry null, so a later arrival can still fill it. Only PNG data is
  // decoded.
  if (it == images_.end() || it->second != nullptr || bytes.empty()) return;
  std::pair<const std::string*, std::size_t> cursor{&bytes, 0};
  cairo_surface_t* image = cairo_image_surface_create_from_png_stream(&ReadBytes, &cursor);
  if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(image);
    return;
  }
  it->second = image;
}

void Page::Draw(cairo_t* cr, int scrollY) {
  cairo_save(cr);
  // The view starts white, and the document paints over it.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  if (document_) {
    // Clipping is limited to the viewport. The document is drawn moved up by scrollY, so with
    // scrollY 300 the content at page y 300 lands on the view's top row.
    litehtml::position clip(0, 0, width_, height_);
    // Clears the clip stack so rectangles left from an earlier draw do not narrow this one.
    clips_.clear();
    document_->draw(reinterpret_cast<litehtml::uint_ptr>(cr), 0, -scrollY, &clip);
  }
  cairo_restore(cr);
}

bool Page::MouseMove(int x, int y, int scrollY) {
  if (!document_) return false;
  litehtml::position::vector boxes;
  // litehtml gets the document position (view y plus scroll) and the view position. Its return
  // value says whether hover styles changed and a redraw is needed.
  const bool redraw = document_->on_mouse_over(x, y + scrollY, x, y, boxes);
  FindTarget();
  return redraw;
}

bool Page::MouseDown(int x, int y, int scrollY) {
  if (!document_) return false;
  litehtml::position::vector boxes;
  // These map to litehtml's left-button handlers, with the same view-to-document conversion as
  // MouseMove.
  return document_->on_lbutton_down(x, y + scrollY, x, y, boxes);
}

bool Page::MouseUp(int x, int y, int scrollY) {
  if (!document_) return false;
  litehtml::position::vector boxes;
  return document_->on_lbutton_up(x, y + scrollY, x, y, boxes);
}

void Page::FindTarget() {
  target_.clear();
  // Walks from the hovered element up through its ancestors to the first <a> that has an href, so
  // hovering a span inside a link still reports that link. With no such ancestor, target_ stays
  // empty.
  for (auto el = std::const_pointer_cast<litehtml::element>(document_->get_over_element()); el; el = el->parent()) {
    const char* tag = el->get_tagName();
    const char* href = el->get_attr("href");
    if (tag != nullptr && Lower(tag) == "a" && href != nullptr) {
      target_ = ResolveUrl(baseUrl_, Trim(href));
      return;
    }
  }
}

std::string Page::TargetUrl() const { return target_; }

std::string Page::Resolve(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl) const {
  // A base passed by litehtml, such as a stylesheet's URL, is first resolved against the page's
  // base. An empty or null one falls back to the page's base.
  const std::string base = baseurl != nullptr && *baseurl ? ResolveUrl(baseUrl_, baseurl) : baseUrl_;
  return ResolveUrl(base, Trim(src != nullptr ? src : ""));
}

void Page::ApplyClips(cairo_t* cr) const {
  // Each rectangle narrows the current clip, so nested clips intersect.
  for (const litehtml::position& c : clips_) {
    cairo_rectangle(cr, c.x, c.y, c.width, c.height);
    cairo_clip(cr);
  }
}

// ---- document_container

litehtml::uint_ptr Page::create_font(const litehtml::tchar_t* faceName, int size, int weight,
                                     litehtml::font_style italic, unsigned int decoration,
                                     litehtml::font_metrics* fm) {
  // The weight maps to two cairo weights: 600 and above is bold, so 700 is bold and 500 is normal.
  // The font matrix scales the em to size pixels.
  const std::string family = PickFamily(faceName);
  cairo_font_face_t* face =
      cairo_toy_font_face_create(family.c_str(), italic == litehtml::fontStyleItalic ? CAIRO_FONT_SLANT_ITALIC
                                                                                       : CAIRO_FONT_SLANT_NORMAL,
                                 weight >= 600 ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_matrix_t fontMatrix, ctm;
  cairo_matrix_init_scale(&fontMatrix, size, size);
  cairo_matrix_init_identity(&ctm);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  auto* font = new Font;
  font->scaled = cairo_scaled_font_create(face, &fontMatrix, &ctm, options);
  cairo_font_options_destroy(options);
  // The scaled font keeps its own reference to the face, so the face can be released here.
  cairo_font_face_destroy(face);
  font->size = size;
  font->decoration = decoration;
  cairo_font_extents_t extents;
  cairo_scaled_font_extents(font->scaled, &extents);
  font->ascent = static_cast<int>(std::ceil(extents.ascent));
  font->descent = static_cast<int>(std::ceil(extents.descent));
  if (fm != nullptr) {
    fm->ascent = font->ascent;
    fm->descent = font->descent;
    fm->height = static_cast<int>(std::ceil(extents.height));
    // The line height is never less than ascent plus descent. x_height is the height of "x" above
    // the baseline, because y_bearing is negative upward.
    if (fm->height < fm->ascent + fm->descent) fm->height = fm->ascent + fm->descent;
    cairo_text_extents_t x;
    cairo_scaled_font_text_extents(font->scaled, "x", &x);
    fm->x_height = static_cast<int>(std::lround(-x.y_bearing));
    // Italic or decorated text asks litehtml to draw its spaces too.
    fm->draw_spaces = italic == litehtml::fontStyleItalic || decoration != 0;
  }
  return reinterpret_cast<litehtml::uint_ptr>(font);
}

void Page::delete_font(litehtml::uint_ptr hFont) {
  auto* font = reinterpret_cast<Font*>(hFont);
  if (font == nullptr) return;
  cairo_scaled_font_destroy(font->scaled);
  delete font;
}

int Page::text_width(const litehtml::tchar_t* text, litehtml::uint_ptr hFont) {
  auto* font = reinterpret_cast<Font*>(hFont);
  if (font == nullptr || text == nullptr) return 0;
  cairo_text_extents_t extents;
  cairo_scaled_font_text_extents(font->scaled, text, &extents);
  // The advance is rounded to whole pixels, so 23.6 gives 24.
  return static_cast<int>(std::lround(extents.x_advance));
}

void Page::draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t* text, litehtml::uint_ptr hFont,
                     litehtml::web_color color, const litehtml::position& pos) {
  auto* cr = reinterpret_cast<cairo_t*>(hdc);
  auto* font = reinterpret_cast<Font*>(hFont);
  if (font == nullptr || text == nullptr) return;
  cairo_save(cr);
  ApplyClips(cr);
  cairo_set_scaled_font(cr, font->scaled);
  SetColor(cr, color);
  // The baseline sits descent pixels above the box bottom; a box ending at y 120 with descent 4
  // puts it at 116.
  const double baseline = pos.bottom() - font->descent;
  cairo_move_to(cr, pos.left(), baseline);
  cairo_show_text(cr, text);
  const int width = text_width(text, hFont);
  // Lines are at least 1 px thick and grow with the font size: size 28 gives 2 px. Underline sits
  // just below the baseline, line-through at 30% of the ascent above it, and overline at the box
  // top.
  const double thickness = std::max(1.0, font->size / 14.0);
  auto line = [&](double y) {
    cairo_rectangle(cr, pos.left(), y, width, thickness);
    cairo_fill(cr);
  };
  if (font->decoration & litehtml::font_decoration_underline) line(baseline + thickness);
  if (font->decoration & litehtml::font_decoration_linethrough) line(baseline - font->ascent * 0.3);
  if (font->decoration & litehtml::font_decoration_overline) line(pos.top());
  cairo_restore(cr);
}

// This assumes 96 pixels per inch, and integer division truncates: 12 pt gives 16 px, and 10 pt
// gives 13.
int Page::pt_to_px(int pt) const { return pt * 96 / 72; }
int Page::get_default_font_size() const { return 16; }
const litehtml::tchar_t* Page::get_default_font_name() const { return "sans-serif"; }

void Page::draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker& marker) {
  auto* cr = reinterpret_cast<cairo_t*>(hdc);
  const litehtml::position& p = marker.pos;
  // An image marker is drawn as a single unrepeated background filling the marker box.
  if (!marker.image.empty()) {
    litehtml::background_paint bg;
    bg.image = marker.image;
    bg.baseurl = marker.baseurl != nullptr ? marker.baseurl : "";
    bg.repeat = litehtml::background_repeat_no_repeat;
    bg.clip_box = bg.origin_box = bg.border_box = p;
    bg.position_x = p.x;
    bg.position_y = p.y;
    bg.image_size.width = p.width;
    bg.image_size.height = p.height;
    draw_background(hdc, bg);
    return;
  }
  cairo_save(cr);
  ApplyClips(cr);
  SetColor(cr, marker.color);
  switch (marker.marker_type) {
    case litehtml::list_style_type_none:
      break;
    case litehtml::list_style_type_circle:
      cairo_set_line_width(cr, 1);
      // The radius is inset by half a pixel so the 1 px stroke stays inside the box.
      cairo_arc(cr, p.x + p.width / 2.0, p.y + p.height / 2.0, p.width / 2.0 - 0.5, 0, 2 * M_PI);
      cairo_stroke(cr);
      break;
    case litehtml::list_style_type_square:
      cairo_rectangle(cr, p.x, p.y, p.width, p.height);
      cairo_fill(cr);
      break;
    case litehtml::list_style_type_disc:
      cairo_arc(cr, p.x + p.width / 2.0, p.y + p.height / 2.0, p.width / 2.0, 0, 2 * M_PI);
      cairo_fill(cr);
      break;
    default: {
      // The state is restored first, because draw_text saves it and applies the clips itself.
      // Every other marker type is written as its index and a dot, such as "3.", right-aligned 4
      // px left of the marker box. Without a font nothing is drawn.
      cairo_restore(cr);
      if (marker.font == 0) return;
      const std::string text = std::to_string(marker.index) + ".";
      const int w = text_width(text.c_str(), marker.font);
      litehtml::position at(p.x - w - 4, p.y, w, p.height);
      draw_text(hdc, text.c_str(), marker.font, marker.color, at);
      return;
    }
  }
  cairo_restore(cr);
}

void Page::load_image(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl, bool) {
  const std::string url = Resolve(src, baseurl);
  // The first call for a resolved URL stores a null placeholder and asks the host once; repeat
  // calls and empty URLs do nothing.
  if (url.empty() || images_.count(url) != 0) return;
  images_.emplace(url, nullptr);
  host_.RequestImage(url);
}

void Page::get_image_size(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl, litehtml::size& sz) {
  const auto it = images_.find(Resolve(src, baseurl));
  if (it == images_.end() || it->second == nullptr) {
    // An image that is pending, failed or unknown measures 0×0.
    sz.width = sz.height = 0;
    return;
  }
  sz.width = cairo_image_surface_get_width(it->second);
  sz.height = cairo_image_surface_get_height(it->second);
}

void Page::draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint& bg) {
  auto* cr = reinterpret_cast<cairo_t*>(hdc);
  cairo_save(cr);
  ApplyClips(cr);
  const litehtml::position& clip = bg.clip_box;
  cairo_rectangle(cr, clip.x, clip.y, clip.width, clip.height);
  cairo_clip(cr);
  // The color fills the whole clip box, unless it is fully transparent.
  if (bg.color.alpha > 0) {
    SetColor(cr, bg.color);
    cairo_paint(cr);
  }
  if (!bg.image.empty()) {
    const auto it = images_.find(Resolve(bg.image.c_str(), bg.baseurl.c_str()));
    cairo_surface_t* image = it != images_.end() ? it->second : nullptr;
    const int w = bg.image_size.width, h = bg.image_size.height;
    if (image != nullptr && w > 0 && h > 0) {
      const int iw = cairo_image_surface_get_width(image), ih = cairo_image_surface_get_height(image);
      cairo_pattern_t* pattern = cairo_pattern_create_for_surface(image);
      cairo_matrix_t m;
      // The pattern matrix maps user space to image space, so the image is stretched to
      // image_size. A 100 px wide image drawn 50 px wide gets an x scale of 2. The translation
      // places the image's origin at position_x, position_y.
      cairo_matrix_init_scale(&m, static_cast<double>(iw) / w, static_cast<double>(ih) / h);
      cairo_matrix_translate(&m, -bg.position_x, -bg.position_y);
      cairo_pattern_set_matrix(pattern, &m);
      const double px = bg.position_x, py = bg.position_y;
      // The repeat mode picks the area to fill: the whole clip box, one row of height h at py, one
      // column of width w at px, or one copy.
      switch (bg.repeat) {
        case litehtml::background_repeat_repeat:
          cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
          cairo_rectangle(cr, clip.x, clip.y, clip.width, clip.height);
          break;
        case litehtml::background_repeat_repeat_x:
          cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
          cairo_rectangle(cr, clip.x, py, clip.width, h);
          break;
        case litehtml::background_repeat_repeat_y:
          cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
          cairo_rectangle(cr, px, clip.y, w, clip.height);
          break;
        case litehtml::background_repeat_no_repeat:
          cairo_rectangle(cr, px, py, w, h);
          break;
      }
      cairo_set_source(cr, pattern);
      cairo_fill(cr);
      cairo_pattern_destroy(pattern);
    }
  }
  cairo_restore(cr);
}

void Page::draw_borders(litehtml::uint_ptr hdc, const litehtml::borders& borders, const litehtml::position& p,
                        bool) {
  auto* cr = reinterpret_cast<cairo_t*>(hdc);
  // Widths above zero count for any style except none and hidden. Every shown side is filled as a
  // solid rectangle of its color.
  auto shown = [](const litehtml::border& b) {
    return b.width > 0 && b.style != litehtml::border_style_none && b.style != litehtml::border_style_hidden;
  };
  cairo_save(cr);
  ApplyClips(cr);
  auto fill = [&](const litehtml::border& b, double x, double y, double w, double h) {
    SetColor(cr, b.color);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
  };
  // The sides overlap at the corners, and left and right are painted last, over top and bottom.
  if (shown(borders.top)) fill(borders.top, p.x, p.y, p.width, borders.top.width);
  if (shown(borders.bottom)) fill(borders.bottom, p.x, p.bottom() - borders.bottom.width, p.width, borders.bottom.width);
  if (shown(borders.left)) fill(borders.left, p.x, p.y, borders.left.width, p.height);
  if (shown(borders.right)) fill(borders.right, p.right() - borders.right.width, p.y, borders.right.width, p.height);
  cairo_restore(cr);
}

// A null title is reported as empty.
void Page::set_caption(const litehtml::tchar_t* caption) { host_.TitleChanged(caption != nullptr ? caption : ""); }

void Page::set_base_url(const litehtml::tchar_t* base_url) {
  // A <base> URL is resolved against the current base, and later links and images resolve against
  // the result.
  if (base_url != nullptr && *base_url) baseUrl_ = ResolveUrl(baseUrl_, Trim(base_url));
}

void Page::link(const std::shared_ptr<litehtml::document>&, const litehtml::element::ptr&) {}

void Page::on_anchor_click(const litehtml::tchar_t* url, const litehtml::element::ptr&) {
  if (url == nullptr) return;
  // The clicked href is resolved against the page's base before the host sees it.
  host_.AnchorClicked(ResolveUrl(baseUrl_, Trim(url)));
}

// Only the cursor name is stored; null means "auto".
void Page::set_cursor(const litehtml::tchar_t* cursor) { cursor_ = cursor != nullptr ? cursor : "auto"; }

void Page::transform_text(litehtml::tstring& text, litehtml::text_transform tt) {
  switch (tt) {
    case litehtml::text_transform_uppercase:
      // Case changes go byte by byte, so only ASCII letters change. Capitalize raises only the
      // first byte of the string litehtml passes.
      for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      break;
    case litehtml::text_transform_lowercase:
      for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      break;
    case litehtml::text_transform_capitalize:
      if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
      break;
    case litehtml::text_transform_none:
      break;
  }
}

// Local stylesheets are read at once; remote ones would hold the caller's
// thread on the network, so a page over HTTP keeps its inline styles only.
void Page::import_css(litehtml::tstring& text, const litehtml::tstring& url, litehtml::tstring& baseurl) {
  const std::string resolved = Resolve(url.c_str(), baseurl.c_str());
  // Resolving first lets a relative @import follow the page's file: base.
  if (SchemeOf(resolved) != "file") return;
  FetchResult r = FetchFile(0, resolved);
  if (r.ok) {
    // On success the stylesheet's text replaces text, and baseurl becomes its URL, so relative
    // URLs inside it resolve from the stylesheet's folder. On failure both stay as they were.
    text = std::move(r.body);
    baseurl = resolved;
  }
}

void Page::set_clip(const litehtml::position& pos, const litehtml::border_radiuses&, bool, bool) {
  // Only the rectangle goes on the stack; ApplyClips intersects the stack in each drawing
  // callback.
  clips_.push_back(pos);
}

void Page::del_clip() {
  // An unmatched pop is ignored.
  if (!clips_.empty()) clips_.pop_back();
}

void Page::get_client_rect(litehtml::position& client) const { client = litehtml::position(0, 0, width_, height_); }

std::shared_ptr<litehtml::element> Page::create_element(const litehtml::tchar_t*, const litehtml::string_map&,
                                                        const std::shared_ptr<litehtml::document>&) {
  // Null leaves litehtml to build its own element for every tag.
  return nullptr;
}

void Page::get_media_features(litehtml::media_features& media) const {
  media.type = litehtml::media_type_screen;
  // Media queries see a screen the size of the view, with 8 bits per color channel at 96 dpi.
  media.width = media.device_width = width_;
  media.height = media.device_height = height_;
  media.color = 8;
  media.color_index = 0;
  media.monochrome = 0;
  media.resolution = 96;
}

void Page::get_language(litehtml::tstring& language, litehtml::tstring& culture) const {
  language = "en";
  culture.clear();
}

}  // namespace webview
