import { describe, expect, it } from "vitest";
import { addressTried, normalizeServerUrl, travelsInTheClear, validateServerUrl } from "./serverUrl";

describe("normalizeServerUrl", () => {
  it.each([
    ["", ""],
    ["   ", ""],
    ["tarnwick.local/", "tarnwick.local/tarnwick/rag/api"],
    ["  tarnwick.local:8080  ", "tarnwick.local:8080/tarnwick/rag/api"],
    ["127.0.0.1:28921", "127.0.0.1:28921/tarnwick/rag/api"],
    ["http://127.0.0.1:9000", "http://127.0.0.1:9000/tarnwick/rag/api"],
    ["HTTPS://Example.org///", "HTTPS://Example.org/tarnwick/rag/api"],
    ["HtTp://host", "HtTp://host/tarnwick/rag/api"],
    ["https://host/tarnwick/rag/api/", "https://host/tarnwick/rag/api"],
    [" https://host/tarnwick/rag/api ", "https://host/tarnwick/rag/api"],
    ["https://host/Tarnwick/RAG/api", "https://host/Tarnwick/RAG/api/tarnwick/rag/api"],
    ["https://host/base", "https://host/base/tarnwick/rag/api"],
    ["ftp://host", "ftp://host/tarnwick/rag/api"],
  ])("%j -> %j", (input, expected) => {
    expect(normalizeServerUrl(input)).toBe(expected);
  });
});

describe("validateServerUrl", () => {
  it.each([
    ["", "Server URL is required"],
    [" \t ", "Server URL is required"],
    ["tarnwick.local", ""],
    ["http://127.0.0.1:1", ""],
    ["http://exa mple.com", "Invalid URL — enter a valid base URL, e.g. https://tarnwick.example.com"],
    ["https://host:99999", "Invalid URL — enter a valid base URL, e.g. https://tarnwick.example.com"],
    ["http://[::1", "Invalid URL — enter a valid base URL, e.g. https://tarnwick.example.com"],
    ["127.0.0.1:28921", ""],
    ["ftp://host", "Invalid URL — enter a valid base URL, e.g. https://tarnwick.example.com"],
  ])("%j -> %j", (input, expected) => {
    expect(validateServerUrl(input)).toBe(expected);
  });
});

describe("travelsInTheClear", () => {
  it.each([
    ["http://docs.example/tarnwick/rag/api", true],
    ["HTTP://192.168.1.5:8080", true],
    ["http://127.0.0.1.example.com", true],
    ["http://localhost@docs.example", true],
    ["http://[2001:db8::1]", true],
    ["https://docs.example", false],
    ["http://127.0.0.1:9000/tarnwick/rag/api", false],
    ["http://127.8.9.10", false],
    ["http://localhost:3000", false],
    ["http://[::1]:9000", false],
    ["", false],
    ["not a url", false],
  ])("%j -> %j", (url, clear) => {
    expect(travelsInTheClear(url)).toBe(clear);
  });
});

describe("addressTried", () => {
  it.each([
    ["h:1/x", "http://h:1/x: couldn't connect to server", "http://h:1/x"],
    ["h/x", "https://h/x: timed out", "https://h/x"],
    ["h/x", "something else", "h/x"],
    ["h/x", "http://h/xy: other address", "h/x"],
  ])("%j with %j -> %j", (typed, detail, want) => {
    expect(addressTried(typed, detail)).toBe(want);
  });
});
