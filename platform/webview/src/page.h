// One laid-out page: a litehtml document whose container paints through
// cairo (fonts found by fontconfig, drawn by FreeType) and asks its host for
// images, link clicks and cursor changes.
#pragma once

#include <cairo.h>
#include <litehtml.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace webview {

class PageHost {
 public:
  // Starts reading an image; the host calls Page::ImageArrived (perhaps at once).
  virtual void RequestImage(const std::string& url) = 0;
  // A click on a link whose target resolved to url.
  virtual void AnchorClicked(const std::string& url) = 0;
  virtual void TitleChanged(const std::string& title) = 0;

 protected:
  ~PageHost() = default;
};

// The user-agent stylesheet every page starts from.
extern const char* const kUserAgentCss;

class Page final : public litehtml::document_container {
 public:
  // baseUrl: the absolute URL relative links and images resolve against.
  Page(PageHost& host, litehtml::context& context, std::string baseUrl, int width, int height);
  ~Page();
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // Parses and lays out; false when litehtml made no document.
  bool Load(const std::string& utf8Html);
  // Lays out again at the view width (after an image arrived).
  void Layout();
  int Height() const;
  const std::string& BaseUrl() const { return baseUrl_; }

  // bytes empty: the image could not be read (it stays 0 x 0).
  void ImageArrived(const std::string& url, const std::string& bytes);

  // Paints the page scrolled down by scrollY into cr (white behind it).
  void Draw(cairo_t* cr, int scrollY);

  // Pointer in view coordinates. Each returns true when the page must be painted again.
  bool MouseMove(int x, int y, int scrollY);
  bool MouseDown(int x, int y, int scrollY);
  bool MouseUp(int x, int y, int scrollY);
  // The resolved target of the link under the last pointer position, or empty.
  std::string TargetUrl() const;
  // The CSS cursor litehtml asked for last ("auto", "pointer" ...).
  const std::string& Cursor() const { return cursor_; }

  // ---- litehtml::document_container
  litehtml::uint_ptr create_font(const litehtml::tchar_t* faceName, int size, int weight,
                                 litehtml::font_style italic, unsigned int decoration,
                                 litehtml::font_metrics* fm) override;
  void delete_font(litehtml::uint_ptr hFont) override;
  int text_width(const litehtml::tchar_t* text, litehtml::uint_ptr hFont) override;
  void draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t* text, litehtml::uint_ptr hFont,
                 litehtml::web_color color, const litehtml::position& pos) override;
  int pt_to_px(int pt) const override;
  int get_default_font_size() const override;
  const litehtml::tchar_t* get_default_font_name() const override;
  void draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker& marker) override;
  void load_image(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl, bool redraw_on_ready) override;
  void get_image_size(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl, litehtml::size& sz) override;
  void draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint& bg) override;
  void draw_borders(litehtml::uint_ptr hdc, const litehtml::borders& borders, const litehtml::position& draw_pos,
                    bool root) override;
  void set_caption(const litehtml::tchar_t* caption) override;
  void set_base_url(const litehtml::tchar_t* base_url) override;
  void link(const std::shared_ptr<litehtml::document>& doc, const litehtml::element::ptr& el) override;
  void on_anchor_click(const litehtml::tchar_t* url, const litehtml::element::ptr& el) override;
  void set_cursor(const litehtml::tchar_t* cursor) override;
  void transform_text(litehtml::tstring& text, litehtml::text_transform tt) override;
  void import_css(litehtml::tstring& text, const litehtml::tstring& url, litehtml::tstring& baseurl) override;
  void set_clip(const litehtml::position& pos, const litehtml::border_radiuses& bdr_radius, bool valid_x,
                bool valid_y) override;
  void del_clip() override;
  void get_client_rect(litehtml::position& client) const override;
  std::shared_ptr<litehtml::element> create_element(const litehtml::tchar_t* tag_name,
                                                    const litehtml::string_map& attributes,
                                                    const std::shared_ptr<litehtml::document>& doc) override;
  void get_media_features(litehtml::media_features& media) const override;
  void get_language(litehtml::tstring& language, litehtml::tstring& culture) const override;

 private:
  struct Font;
  std::string Resolve(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl) const;
  void ApplyClips(cairo_t* cr) const;
  void FindTarget();

  PageHost& host_;
  litehtml::context& context_;
  std::string baseUrl_;
  int width_;
  int height_;
  litehtml::document::ptr document_;
  std::map<std::string, cairo_surface_t*> images_;  // null while not (or never) read
  std::vector<litehtml::position> clips_;
  std::string cursor_ = "auto";
  std::string target_;
  cairo_surface_t* measureSurface_ = nullptr;
  cairo_t* measure_ = nullptr;
  int drawOffsetY_ = 0;
};

}  // namespace webview
