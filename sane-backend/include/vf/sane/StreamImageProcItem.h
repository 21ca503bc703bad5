#pragma once
// The image stream between the scanner and the front end's read buffer: a short chain of items,
// each of which describes the page it delivers and hands out that page's bytes on request. An
// item pulls from the item upstream of it (borrowed, never owned); the scan handle owns every
// item and reads from the last one, the chain's head. The scanner device is always the first.
//
// Pixel data: a line is bytesPerLine() bytes; 24-bit pixels are red, green, blue; 8-bit pixels
// are grey levels; 1-bit lines hold 8 pixels per byte, leftmost pixel in the most significant
// bit, padded to whole bytes. Lines follow one another without gaps. A read may deliver any
// number of bytes, also part of a line; the next read goes on where it stopped.

#include <cstddef>

class StreamImageProcItem {
public:
    enum StreamStatus {
        STREAM_GOOD = 0,           // read: delivered the bytes it reports, possibly none
        STREAM_EOF = 1,            // read: the page has no more data; startPage: no further page
        STREAM_DEVICE_STATUS = 2,  // failure; the status to report is the one the device keeps
        STREAM_IO_ERROR = 3,       // an item's own failure (its spool file, a geometry it cannot
                                   // serve): the page ends with an I/O error, whatever the
                                   // device keeps
    };

    // upstream: the item to pull from, null for none (the device).
    explicit StreamImageProcItem(StreamImageProcItem* upstream);

    // Geometry of this item's output, valid after the first startPage; without an upstream item
    // the base answers 0.
    virtual unsigned long width() const;
    virtual unsigned long height() const;
    virtual unsigned long bytesPerLine() const;
    virtual unsigned long bitsPerPixel() const;
    virtual unsigned long pageNumber() const;  // 1 for the first page of the scan

    // Prepares the next page (the device counts it and, from the second on, asks the scanner).
    virtual StreamStatus startPage();
    // Copies at most size bytes of the page into buffer; bytes is set to the number written.
    virtual StreamStatus read(unsigned char* buffer, size_t size, size_t& bytes);

    // A text describing the item's geometry under the given name ("dump" for null). The text
    // lives in a buffer of the calling thread that the next call overwrites.
    virtual const char* dump(const char* name) const;

    virtual ~StreamImageProcItem();

protected:
    StreamImageProcItem* upstream() const { return m_upstream; }

private:
    StreamImageProcItem(const StreamImageProcItem&) = delete;
    StreamImageProcItem& operator=(const StreamImageProcItem&) = delete;

    StreamImageProcItem* m_upstream;
};
