/* Query and selector strings of the disc lookup, shared by its callers and the
 * library. A selector is a vocabulary URI with an element name; further parts
 * follow after one space each: "[]" (the list item given by the ordinal),
 * "[COUNT]" (the number of items) or another element. */
#ifndef KESTRUM_MUSICBRAINZ_QUERIES_H
#define KESTRUM_MUSICBRAINZ_QUERIES_H

#define MB_NS_MM "http://musicbrainz.org/mm/mm-2.1#"
#define MB_NS_DC "http://purl.org/dc/elements/1.1/"
#define MB_NS_AZ "http://www.amazon.com/gp/aws/landing.html#"

#define MB_QUERY_CDINFO "@CDINFO@"
#define MB_SELECT_BACK "[BACK]"
#define MB_SELECT_RESOURCE ""

#define MB_SEL_ALBUM_ITEM MB_NS_MM "albumList []"
#define MB_SEL_ALBUM_TITLE MB_NS_DC "title"
#define MB_SEL_TRACK_COUNT MB_NS_MM "trackList [COUNT]"
#define MB_SEL_TRACK_CREATOR MB_NS_MM "trackList [] " MB_NS_DC "creator"
#define MB_SEL_TRACK_ARTIST_NAME MB_NS_MM "trackList [] " MB_NS_DC "creator " MB_NS_DC "title"
#define MB_SEL_TRACK_TITLE MB_NS_MM "trackList [] " MB_NS_DC "title"
#define MB_SEL_ASIN MB_NS_AZ "Asin"
#define MB_SEL_RELEASE_DATE_COUNT MB_NS_MM "releaseDateList [COUNT]"
#define MB_SEL_RELEASE_DATE_ITEM MB_NS_MM "releaseDateList []"
#define MB_SEL_RELEASE_DATE MB_NS_DC "date"
#define MB_SEL_RELEASE_COUNTRY MB_NS_MM "country"

#endif
