package main

import (
	"bufio"
	"bytes"
	"context"
	"crypto/tls"
	"crypto/x509"
	"encoding/binary"
	"encoding/json"
	"errors"
	"fmt"
	"io"
	"net"
	"os"
	"sort"
	"time"

	"github.com/lucas-clemente/quic-go"
)

var errExtraBytes = errors.New("bytes after the announced length")

// readFeed authenticates to a feed server and reads `want` messages, checking each stream's
// framing strictly: a 4-byte length, exactly that many bytes of one JSON feed message, the end.
// It returns how many messages it read in full and the kinds among them, in byte order.
func readFeed(addr, serverName, trustFile, key string, want int64) (int64, []string, error) {
	pool := x509.NewCertPool()
	if trustFile != "" {
		pem, err := os.ReadFile(trustFile)
		if err != nil {
			return 0, nil, err
		}
		if !pool.AppendCertsFromPEM(pem) {
			return 0, nil, fmt.Errorf("no certificate in %s", trustFile)
		}
	}
	if serverName == "" {
		host, _, err := net.SplitHostPort(addr)
		if err != nil {
			return 0, nil, err
		}
		serverName = host
	}
	tlsConf := &tls.Config{RootCAs: pool, ServerName: serverName, NextProtos: []string{alpn}, MinVersion: tls.VersionTLS13}
	ctx, cancel := context.WithTimeout(context.Background(), 20*time.Second)
	defer cancel()
	conn, err := dialFrom(ctx, addr, tlsConf)
	if err != nil {
		return 0, nil, err
	}
	defer conn.CloseWithError(0, "done")

	stream, err := conn.OpenStreamSync(ctx)
	if err != nil {
		return 0, nil, err
	}
	if _, err := stream.Write([]byte(`{"action":"auth","api_key":"` + key + `"}` + "\n")); err != nil {
		return 0, nil, err
	}
	reply, err := bufio.NewReader(stream).ReadSlice('\n')
	if err != nil {
		return 0, nil, fmt.Errorf("reply: %v after %q", err, reply)
	}
	if !bytes.Contains(reply, []byte(`"ok"`)) {
		return 0, nil, fmt.Errorf("refused: %q", reply)
	}

	seen := map[string]bool{}
	kinds := func() []string {
		out := []string{}
		for k := range seen {
			out = append(out, k)
		}
		sort.Strings(out)
		return out
	}
	var n, lastSeq int64
	for ; n < want; n++ {
		uni, err := conn.AcceptUniStream(ctx)
		if err != nil {
			return n, kinds(), fmt.Errorf("accepting a stream: %v", err)
		}
		kind, seq, err := readMessage(uni)
		if err != nil {
			return n, kinds(), fmt.Errorf("stream %d: %v", uni.StreamID(), err)
		}
		// Numbered updates come in order and without gaps.
		if seq > 0 && seq != lastSeq+1 {
			return n, kinds(), fmt.Errorf("stream %d: update %d after %d", uni.StreamID(), seq, lastSeq)
		}
		if seq > 0 {
			lastSeq = seq
		}
		seen[kind] = true
	}
	return n, kinds(), nil
}

// dialFrom dials from a socket of the server address's own family.
func dialFrom(ctx context.Context, addr string, tlsConf *tls.Config) (quic.Connection, error) {
	remote, err := net.ResolveUDPAddr("udp", addr)
	if err != nil {
		return nil, err
	}
	local := &net.UDPAddr{IP: net.IPv4zero}
	if remote.IP.To4() == nil {
		local.IP = net.IPv6unspecified
	}
	socket, err := net.ListenUDP("udp", local)
	if err != nil {
		return nil, err
	}
	return quic.DialContext(ctx, socket, remote, tlsConf.ServerName, tlsConf, nil)
}

// readMessage reads one feed stream and gives the kind of the message it carried and, for an
// update of the single row "SEQ", that row's vol, the number such updates carry.
func readMessage(stream quic.ReceiveStream) (string, int64, error) {
	var prefix [4]byte
	if _, err := io.ReadFull(stream, prefix[:]); err != nil {
		return "", 0, fmt.Errorf("length: %v", err)
	}
	body := make([]byte, binary.BigEndian.Uint32(prefix[:]))
	if _, err := io.ReadFull(stream, body); err != nil {
		return "", 0, fmt.Errorf("body of %d bytes: %v", len(body), err)
	}
	var extra [1]byte
	if n, err := stream.Read(extra[:]); n > 0 {
		return "", 0, errExtraBytes
	} else if err != io.EOF {
		return "", 0, fmt.Errorf("end of stream: %v", err)
	}
	var message struct {
		Type    *string            `json:"type"`
		Symbols *[]json.RawMessage `json:"symbols"`
	}
	if err := json.Unmarshal(body, &message); err != nil {
		return "", 0, fmt.Errorf("not a feed message: %v: %.80q", err, body)
	}
	switch {
	case message.Type == nil:
		return "", 0, fmt.Errorf("no type: %.80q", body)
	case *message.Type == "ping":
	case *message.Type == "snapshot" || *message.Type == "update" || *message.Type == "afterhours":
		if message.Symbols == nil {
			return "", 0, fmt.Errorf("no symbols: %.80q", body)
		}
	default:
		return "", 0, fmt.Errorf("unknown type %q", *message.Type)
	}
	var row struct {
		Sym string `json:"sym"`
		Vol int64  `json:"vol"`
	}
	if *message.Type == "update" && len(*message.Symbols) == 1 && json.Unmarshal((*message.Symbols)[0], &row) == nil &&
		row.Sym == "SEQ" {
		return *message.Type, row.Vol, nil
	}
	return *message.Type, 0, nil
}
