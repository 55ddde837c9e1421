// feedpeer speaks the QUIC feed protocol on an independent QUIC stack: as a server it sends a
// scripted feed to whichever client connects; with -connect it is a client that reads one.
package main

import (
	"bufio"
	"bytes"
	"context"
	"crypto/tls"
	"errors"
	"flag"
	"fmt"
	"io"
	"log"
	"net"
	"os"
	"strconv"
	"strings"
	"sync"
	"time"

	"github.com/lucas-clemente/quic-go"
)

const alpn = "kelvane-scanner"

// What one connection of the server sends after accepting the key.
type script struct {
	mode       string // "silent", "plain" or "awkward"
	updates    int64
	burst      int64
	reversed   int64
	large      int64
	reply      string
	closeAfter time.Duration // 0: keep the connection open until the client goes
	closeStdin bool          // close when a line arrives on standard input instead
}

var events = log.New(os.Stdout, "", 0)

func main() {
	listen := flag.String("listen", "127.0.0.1:0", "UDP address to serve on")
	portFile := flag.String("port-file", "", "file that receives the bound port once serving")
	caFile := flag.String("ca-file", "", "file that receives the PEM of the throwaway authority")
	authLog := flag.String("auth-log", "", "file that receives every authentication line, one a line")
	var s script
	flag.StringVar(&s.mode, "mode", "plain", "silent: reply only; plain: snapshot and updates; awkward: also a burst, streams last to first, large messages, a stream in pieces, a reset stream and an empty message")
	flag.Int64Var(&s.updates, "count", 10, "numbered updates after the snapshot; client mode: messages to read")
	flag.Int64Var(&s.burst, "burst", 150, "awkward mode: numbered updates written at once, each from its own goroutine")
	flag.Int64Var(&s.reversed, "reversed", 5, "awkward mode: numbered updates on streams written last to first")
	flag.Int64Var(&s.large, "large", 3, "awkward mode: numbered updates of the largest size a client takes")
	flag.StringVar(&s.reply, "reply", `{"status":"ok"}`, "reply line to an authentication line of the right form")
	flag.DurationVar(&s.closeAfter, "close-after", 0, "close each connection this long after its script; 0: never")
	flag.BoolVar(&s.closeStdin, "close-on-stdin", false, "close the oldest waiting connection per line read on standard input; end when it ends")
	connect := flag.String("connect", "", "client mode: host:port of a feed server")
	trust := flag.String("trust", "", "client mode: PEM file of the authority to trust")
	key := flag.String("key", "", "client mode: API key to send")
	serverName := flag.String("server-name", "", "client mode: name to verify; default the host of -connect")
	flag.Parse()

	if *connect != "" {
		n, kinds, err := readFeed(*connect, *serverName, *trust, *key, s.updates)
		if err != nil {
			fmt.Fprintf(os.Stderr, "feedpeer: after %d messages (%s): %v\n", n, strings.Join(kinds, " "), err)
			os.Exit(1)
		}
		fmt.Printf("read %d messages: %s\n", n, strings.Join(kinds, " "))
		return
	}
	if err := serve(*listen, *portFile, *caFile, *authLog, s); err != nil {
		fmt.Fprintf(os.Stderr, "feedpeer: %v\n", err)
		os.Exit(1)
	}
}

// writeFile replaces path whole, so a reader polling for it never sees half of it.
func writeFile(path string, data []byte) error {
	if path == "" {
		return nil
	}
	tmp := path + ".tmp"
	if err := os.WriteFile(tmp, data, 0o644); err != nil {
		return err
	}
	return os.Rename(tmp, path)
}

func serve(listen, portFile, caFile, authLog string, s script) error {
	cert, caPem, err := newServerPki()
	if err != nil {
		return err
	}
	tlsConf := &tls.Config{Certificates: []tls.Certificate{cert}, NextProtos: []string{alpn}, MinVersion: tls.VersionTLS13}
	ln, err := quic.ListenAddr(listen, tlsConf, &quic.Config{MaxIdleTimeout: 30 * time.Second})
	if err != nil {
		return err
	}
	var auth io.Writer = io.Discard
	if authLog != "" {
		f, err := os.OpenFile(authLog, os.O_CREATE|os.O_WRONLY|os.O_APPEND, 0o644)
		if err != nil {
			return err
		}
		auth = &lockedWriter{w: f}
	}
	closeRequests := make(chan struct{}, 64)
	if s.closeStdin {
		go func() {
			lines := bufio.NewScanner(os.Stdin)
			for lines.Scan() {
				closeRequests <- struct{}{}
			}
			// Whoever held the other end is gone: a peer left serving would outlive its test.
			os.Exit(0)
		}()
	}
	// The authority first: the port file appearing means everything is ready.
	if err := writeFile(caFile, caPem); err != nil {
		return err
	}
	port := ln.Addr().(*net.UDPAddr).Port
	if err := writeFile(portFile, []byte(strconv.Itoa(port)+"\n")); err != nil {
		return err
	}
	events.Printf("listening %s", ln.Addr())
	for n := 1; ; n++ {
		conn, err := ln.Accept(context.Background())
		if err != nil {
			return err
		}
		events.Printf("conn %d from %s", n, conn.RemoteAddr())
		go serveConnection(conn, n, s, auth, closeRequests)
	}
}

type lockedWriter struct {
	mu sync.Mutex
	w  io.Writer
}

func (l *lockedWriter) Write(p []byte) (int, error) {
	l.mu.Lock()
	defer l.mu.Unlock()
	return l.w.Write(p)
}

var (
	authPrefix = []byte(`{"action":"auth","api_key":"`)
	authSuffix = []byte(`"}`)
)

func serveConnection(conn quic.Connection, n int, s script, auth io.Writer, closeRequests <-chan struct{}) {
	ctx, cancel := context.WithTimeout(conn.Context(), 10*time.Second)
	defer cancel()
	stream, err := conn.AcceptStream(ctx)
	if err != nil {
		events.Printf("error %d: no authentication stream: %v", n, err)
		conn.CloseWithError(1, "no authentication stream")
		return
	}
	in := bufio.NewReaderSize(stream, 8192)
	line, err := in.ReadSlice('\n')
	if err != nil {
		events.Printf("error %d: authentication line: %v after %q", n, err, line)
		conn.CloseWithError(1, "no authentication line")
		return
	}
	auth.Write(line)
	events.Printf("auth %d %q", n, line)
	line = line[:len(line)-1]
	if !bytes.HasPrefix(line, authPrefix) || !bytes.HasSuffix(line[len(authPrefix):], authSuffix) {
		stream.Write([]byte(`{"status":"error"}` + "\n"))
		time.Sleep(100 * time.Millisecond)
		conn.CloseWithError(1, "bad authentication line")
		return
	}
	go watchAuthStream(in, n)
	if _, err := stream.Write([]byte(s.reply + "\n")); err != nil {
		events.Printf("error %d: reply: %v", n, err)
		return
	}
	if s.mode == "awkward" {
		// A server that is done talking on the authentication stream says so.
		stream.Close()
	}

	waits, err := sendScript(conn, n, s)
	if err != nil {
		events.Printf("gone %d while sending: %v", n, err)
		return
	}
	events.Printf("sent %d, waiting %d times for stream credit", n, waits)

	var closeNow <-chan struct{} = closeRequests
	if !s.closeStdin {
		closeNow = nil
	}
	var timeout <-chan time.Time
	if s.closeAfter > 0 {
		timeout = time.After(s.closeAfter)
	}
	select {
	case <-closeNow:
	case <-timeout:
	case <-conn.Context().Done():
		events.Printf("gone %d", n)
		return
	}
	conn.CloseWithError(0, "done")
	events.Printf("closed %d", n)
}

// watchAuthStream notes anything the client does on the authentication stream after its line:
// it is to send nothing more and leave its side open.
func watchAuthStream(in *bufio.Reader, n int) {
	rest, err := io.ReadAll(in)
	if len(rest) > 0 {
		events.Printf("auth-extra %d %q", n, rest)
	}
	if err == nil {
		events.Printf("auth-fin %d", n)
	}
}

// sendScript sends the feed of one connection; it returns how often the client's stream limit
// made it wait.
func sendScript(conn quic.Connection, n int, s script) (int, error) {
	if s.mode == "silent" {
		return 0, nil
	}
	ctx := conn.Context()
	out := &sender{ctx: ctx, conn: conn}
	// A stream that fails is reported and the script goes on, so one run shows every fault;
	// only a connection that is gone ends it.
	step := func(what string, err error) error {
		if err != nil && ctx.Err() == nil {
			events.Printf("error %d: %s: %v", n, what, err)
			return nil
		}
		return err
	}
	if err := step("snapshot", out.whole(snapshotText(n))); err != nil {
		return out.waits, err
	}
	last := s.updates
	if s.mode == "awkward" {
		last += s.burst + s.reversed + s.large + 2
	}
	reversedFrom := s.updates + s.burst + 1
	largeFrom := reversedFrom + s.reversed
	for seq := int64(1); seq <= last; seq++ {
		body := updateText(n, seq)
		var err error
		switch {
		case s.mode != "awkward" || seq <= s.updates:
			err = step(fmt.Sprintf("update %d", seq), out.whole(body))
		case seq < reversedFrom:
			err = step(fmt.Sprintf("burst of updates %d to %d", seq, reversedFrom-1),
				out.concurrently(seq, reversedFrom-seq, func(seq int64) []byte { return updateText(n, seq) }))
			seq = reversedFrom - 1
		case seq < largeFrom:
			// As a server writing its streams concurrently would: later streams arrive first.
			var bodies [][]byte
			for ; seq < largeFrom; seq++ {
				bodies = append(bodies, updateText(n, seq))
			}
			seq--
			err = step(fmt.Sprintf("updates %d to %d last to first", reversedFrom, seq), out.lastToFirst(bodies))
		case seq < largeFrom+s.large:
			// More than one stream's window, and together more than the connection's.
			err = step(fmt.Sprintf("large update %d", seq), out.whole(paddedUpdateText(n, seq, maxMessage)))
		case seq == largeFrom+s.large:
			err = step(fmt.Sprintf("update %d in pieces", seq), out.inPieces(body))
		default:
			// Before the last update: a stream reset half way and an empty message.
			if err = step("reset stream", out.reset(updateText(n, -1))); err == nil {
				err = step("empty message", out.whole(nil))
			}
			if err == nil {
				err = step(fmt.Sprintf("update %d", seq), out.whole(body))
			}
		}
		if err != nil {
			return out.waits, err
		}
	}
	return out.waits, nil
}

// sender opens the feed streams of one connection and counts the times the client's stream
// limit made it wait for more credit.
type sender struct {
	ctx   context.Context
	conn  quic.Connection
	waits int
}

func (s *sender) open() (quic.SendStream, error) {
	stream, err := s.conn.OpenUniStream()
	var netErr net.Error
	if err != nil && errors.As(err, &netErr) && netErr.Temporary() {
		s.waits++
		stream, err = s.conn.OpenUniStreamSync(s.ctx)
	}
	return stream, err
}

func (s *sender) whole(body []byte) error {
	stream, err := s.open()
	if err != nil {
		return err
	}
	if _, err := stream.Write(framed(body)); err != nil {
		return err
	}
	finish(stream)
	return nil
}

// finish ends a stream whose message is all written. The client may have stopped the stream
// already, having the whole message before the end reached it: that is no fault.
func finish(stream quic.SendStream) {
	stream.Close()
}

// concurrently sends `count` messages numbered from `first` in stream order. It opens streams,
// writing nothing yet, until the client's stream limit stops it (the client cannot give credit
// for streams it has not seen), then writes each from its own goroutine, as a server with one
// writer per stream would, so that their data arrives interleaved, and opens the rest as the
// client gives credit back.
func (s *sender) concurrently(first, count int64, body func(seq int64) []byte) error {
	errs := make(chan error, count)
	write := func(stream quic.SendStream, seq int64) {
		_, err := stream.Write(framed(body(seq)))
		if err == nil {
			finish(stream)
		}
		errs <- err
	}
	var held []quic.SendStream
	seq := first
	for ; seq < first+count; seq++ {
		stream, err := s.conn.OpenUniStream()
		var netErr net.Error
		if err != nil && errors.As(err, &netErr) && netErr.Temporary() {
			s.waits++
		}
		if err != nil {
			break
		}
		held = append(held, stream)
	}
	for i, stream := range held {
		go write(stream, first+int64(i))
	}
	for ; seq < first+count; seq++ {
		stream, err := s.conn.OpenUniStreamSync(s.ctx)
		if err != nil {
			errs <- err
			continue
		}
		go write(stream, seq)
	}
	var firstErr error
	for i := int64(0); i < count; i++ {
		if err := <-errs; err != nil && firstErr == nil {
			firstErr = err
		}
	}
	return firstErr
}

// The largest message a client accepts.
const maxMessage = 2000000

// lastToFirst opens a stream for each body in order, then writes them from the last to the first.
func (s *sender) lastToFirst(bodies [][]byte) error {
	streams := make([]quic.SendStream, len(bodies))
	for i := range bodies {
		stream, err := s.open()
		if err != nil {
			return err
		}
		streams[i] = stream
	}
	for i := len(bodies) - 1; i >= 0; i-- {
		if _, err := streams[i].Write(framed(bodies[i])); err != nil {
			return err
		}
		finish(streams[i])
		time.Sleep(piecePause)
	}
	return nil
}

// The pause between writes lets each piece leave in a packet of its own.
const piecePause = 30 * time.Millisecond

// inPieces writes the length in two halves and the body in two, each on its own.
func (s *sender) inPieces(body []byte) error {
	stream, err := s.open()
	if err != nil {
		return err
	}
	prefix := lengthPrefix(len(body))
	pieces := [][]byte{prefix[:2], prefix[2:], body[:len(body)/2], body[len(body)/2:]}
	for i, piece := range pieces {
		if i > 0 {
			time.Sleep(piecePause)
		}
		if _, err := stream.Write(piece); err != nil {
			return err
		}
	}
	finish(stream)
	return nil
}

// sendReset announces the whole body, sends half of it and abandons the stream.
func (s *sender) reset(body []byte) error {
	stream, err := s.open()
	if err != nil {
		return err
	}
	if _, err := stream.Write(append(lengthPrefix(len(body)), body[:len(body)/2]...)); err != nil {
		return err
	}
	time.Sleep(piecePause)
	stream.CancelWrite(0x101)
	return nil
}
