package main

import (
	"encoding/binary"
	"encoding/json"
	"strings"
)

// symbolRow is one scanner row as the feed sends it; nil pointers go out as null.
type symbolRow struct {
	Sym    string   `json:"sym"`
	Name   *string  `json:"name"`
	Last   float64  `json:"last"`
	Chg    *float64 `json:"chg"`
	Vol    int64    `json:"vol"`
	Rvol   *float64 `json:"rvol"`
	Float  *int64   `json:"float"`
	Gap    *float64 `json:"gap,omitempty"`
	Hod    float64  `json:"hod"`
	Hodc   uint32   `json:"hodc"`
	Dvol   float64  `json:"dvol"`
	Mcap   *float64 `json:"mcap"`
	Sector *string  `json:"sector,omitempty"`
	Tc     int64    `json:"tc"`
	Vpm    int64    `json:"vpm"`
}

// feedMessage carries two members the client ignores: the connection and sequence numbers
// the tests check order and reconnection by.
type feedMessage struct {
	Type    string      `json:"type"`
	Conn    int         `json:"conn"`
	Seq     int64       `json:"seq,omitempty"`
	Symbols []symbolRow `json:"symbols"`
	Pad     string      `json:"pad,omitempty"`
}

func text(s string) *string     { return &s }
func number(f float64) *float64 { return &f }
func count(n int64) *int64      { return &n }

func snapshotText(conn int) []byte {
	rows := []symbolRow{
		{Sym: "KVA", Name: text("Kva Holdings"), Last: 12.5, Chg: number(4.2), Vol: 1200000, Rvol: number(2.5),
			Float: count(50000000), Gap: number(1.5), Hod: 12.8, Hodc: 3, Dvol: 15000000, Mcap: number(6.2e8),
			Sector: text("Technology"), Tc: 5400, Vpm: 2100},
		{Sym: "KVB", Last: 3.05, Vol: 800, Hod: 3.1, Hodc: 0, Dvol: 2440, Tc: 12, Vpm: 3},
		{Sym: "KV\u00c9", Name: text("K\u00e9v \"quoted\" \\ name"), Last: 101, Chg: number(-0.75), Vol: 42,
			Hod: 102.25, Hodc: 4294967295, Dvol: 4242, Sector: text("Health Care"), Tc: 1, Vpm: 0},
	}
	return mustJSON(feedMessage{Type: "snapshot", Conn: conn, Symbols: rows})
}

// updateText is the seq-th numbered update: one row "SEQ" whose vol is seq.
func updateText(conn int, seq int64) []byte {
	return mustJSON(update(conn, seq))
}

// paddedUpdateText is the seq-th numbered update grown to exactly size bytes by an ignored member.
func paddedUpdateText(conn int, seq int64, size int) []byte {
	message := update(conn, seq)
	message.Pad = "-"
	message.Pad = strings.Repeat("-", size-len(mustJSON(message))+1)
	return mustJSON(message)
}

func update(conn int, seq int64) feedMessage {
	row := symbolRow{Sym: "SEQ", Last: 1 + float64(seq)/100, Vol: seq, Hod: 9.5, Hodc: uint32(seq), Dvol: float64(seq) * 1.5,
		Tc: seq, Vpm: 1}
	return feedMessage{Type: "update", Conn: conn, Seq: seq, Symbols: []symbolRow{row}}
}

func mustJSON(v interface{}) []byte {
	b, err := json.Marshal(v)
	if err != nil {
		panic(err)
	}
	return b
}

// framed is a message as one stream carries it: its length, then the message.
func framed(body []byte) []byte {
	return append(lengthPrefix(len(body)), body...)
}

func lengthPrefix(n int) []byte {
	var prefix [4]byte
	binary.BigEndian.PutUint32(prefix[:], uint32(n))
	return prefix[:]
}
