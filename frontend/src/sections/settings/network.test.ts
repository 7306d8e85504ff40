import { describe, expect, it } from "vitest";
import { createAppService, normalizeConfig, toConfigInput } from "../../services/appService";
import type { Transport } from "../../services/transport";
import { proxyChoice, validateUploadLimit } from "./network";

const draft = {
  serverUrl: "https://docs.example",
  syncFolders: [{ folderPath: "/a", collectionId: "c1" }],
  syncMode: "manual",
};

describe("connection settings", () => {
  it("go to SetConfig only as changed, so other saves keep the stored ones", () => {
    for (const key of ["caCertFile", "trustedCertSha256", "proxy", "uploadLimitKbps"])
      expect(toConfigInput(draft)).not.toHaveProperty(key);
    const input = toConfigInput({ ...draft, connection: { proxy: "none", uploadLimitKbps: 0 } });
    expect(input.proxy).toBe("none");
    expect(input.uploadLimitKbps).toBe(0);
    expect(input).not.toHaveProperty("caCertFile");
  });

  it("from an older program read as the system's proxy, no extra trust and no limit", () => {
    expect(normalizeConfig({ serverUrl: "https://x" })).toMatchObject({
      caCertFile: "",
      trustedCertSha256: "",
      proxy: "system",
      uploadLimitKbps: 0,
    });
  });

  it("show the proxy as a choice, and take only a whole upload limit", () => {
    expect(["system", "none", "http://p:3128", ""].map(proxyChoice)).toEqual([
      "system",
      "none",
      "address",
      "address",
    ]);
    expect(["0", " 512 ", "-1", "1.5", "fast", ""].map(validateUploadLimit)).toEqual([
      0,
      512,
      null,
      null,
      null,
      null,
    ]);
  });

  it("a confirmed fingerprint goes with the check; reading the certificate sends the address only", async () => {
    const calls: [string, unknown[]][] = [];
    const transport: Transport = {
      call: async (method, ...args) => {
        calls.push([method, args]);
        return method === "GetServerCertificate" ? { fingerprint: "AB:CD", subject: "CN=x" } : "https://x";
      },
      on: () => () => {},
    };
    const service = createAppService(transport);
    await service.testConnection("https://x", "k", "AB:CD");
    await service.testConnection("https://x", "k");
    const cert = await service.getServerCertificate("https://x");
    expect(calls).toEqual([
      ["TestConnection", ["https://x", "k", "AB:CD"]],
      ["TestConnection", ["https://x", "k"]],
      ["GetServerCertificate", ["https://x"]],
    ]);
    expect(cert).toEqual({ fingerprint: "AB:CD", subject: "CN=x", issuer: "", expiresAt: "" });
  });
});
