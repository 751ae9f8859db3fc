#!/usr/bin/env python3
"""Writes demo.json, the development server's demo data, next to this script.

Every address is a private or documentation address: the client never dials a line for real
(it goes through the simulated remote-access service), and nothing here is ever contacted.
Run it again after changing the tables below; the output is the same on every run.
"""

import json
import os

# Provincial-level divisions: name, sort letter (pinyin initial), division code, main cities.
PROVINCES = [
    ("北京", "B", 11, ["东城", "西城", "朝阳", "海淀", "丰台"]),
    ("天津", "T", 12, ["和平", "河西", "南开", "滨海新区"]),
    ("河北", "H", 13, ["石家庄", "唐山", "保定", "邯郸", "廊坊", "秦皇岛"]),
    ("山西", "S", 14, ["太原", "大同", "长治", "运城"]),
    ("内蒙古", "N", 15, ["呼和浩特", "包头", "鄂尔多斯", "赤峰"]),
    ("辽宁", "L", 21, ["沈阳", "大连", "鞍山", "锦州"]),
    ("吉林", "J", 22, ["长春", "吉林", "四平", "延边"]),
    ("黑龙江", "H", 23, ["哈尔滨", "齐齐哈尔", "大庆", "牡丹江"]),
    ("上海", "S", 31, ["黄浦", "浦东新区", "徐汇", "静安", "闵行"]),
    ("江苏", "J", 32, ["南京", "苏州", "无锡", "常州", "南通", "徐州"]),
    ("浙江", "Z", 33, ["杭州", "宁波", "温州", "绍兴", "金华", "台州"]),
    ("安徽", "A", 34, ["合肥", "芜湖", "蚌埠", "安庆"]),
    ("福建", "F", 35, ["福州", "厦门", "泉州", "漳州", "莆田"]),
    ("江西", "J", 36, ["南昌", "九江", "赣州", "上饶"]),
    ("山东", "S", 37, ["济南", "青岛", "烟台", "潍坊", "临沂", "淄博"]),
    ("河南", "H", 41, ["郑州", "洛阳", "开封", "新乡", "南阳"]),
    ("湖北", "H", 42, ["武汉", "宜昌", "襄阳", "荆州"]),
    ("湖南", "H", 43, ["长沙", "株洲", "湘潭", "衡阳", "岳阳"]),
    ("广东", "G", 44, ["广州", "深圳", "东莞", "佛山", "珠海", "汕头", "惠州", "中山"]),
    ("广西", "G", 45, ["南宁", "柳州", "桂林", "北海"]),
    ("海南", "H", 46, ["海口", "三亚", "儋州"]),
    ("重庆", "C", 50, ["渝中", "江北", "南岸", "万州"]),
    ("四川", "S", 51, ["成都", "绵阳", "德阳", "宜宾", "南充"]),
    ("贵州", "G", 52, ["贵阳", "遵义", "六盘水"]),
    ("云南", "Y", 53, ["昆明", "大理", "曲靖", "玉溪"]),
    ("西藏", "X", 54, ["拉萨", "日喀则"]),
    ("陕西", "S", 61, ["西安", "宝鸡", "咸阳", "榆林"]),
    ("甘肃", "G", 62, ["兰州", "天水", "酒泉"]),
    ("青海", "Q", 63, ["西宁", "海东"]),
    ("宁夏", "N", 64, ["银川", "石嘴山", "吴忠"]),
    ("新疆", "X", 65, ["乌鲁木齐", "克拉玛依", "喀什", "伊犁"]),
    ("台湾", "T", 71, ["台北", "高雄", "台中"]),
    ("香港", "X", 81, ["香港岛", "九龙", "新界"]),
    ("澳门", "A", 82, ["澳门半岛", "氹仔"]),
]

CARRIERS = ["电信", "联通", "移动"]

# Static lines per province; the large ones span several pages of 100.
STATIC_COUNTS = {"广东": 230, "浙江": 120, "江苏": 105}

ACCOUNTS = [
    # A diamond account in time-consuming mode with 30 days left.
    {"user_id": "10001", "name": "demo", "password": "demo123", "user_type": "钻石用户",
     "level": 3, "left_time_ms": 30 * 24 * 3600 * 1000, "remain_traffic": 0.0, "link_mode": "1"},
    # Level 1 (gold): static lines only.
    {"user_id": "10002", "name": "gold", "password": "gold123", "user_type": "黄金用户",
     "level": 1, "left_time_ms": 7 * 24 * 3600 * 1000 + 5 * 3600 * 1000,
     "remain_traffic": 0.0, "link_mode": "1"},
    # Traffic-consuming mode with traffic left and no time.
    {"user_id": "10003", "name": "flow", "password": "flow123", "user_type": "白金用户",
     "level": 2, "left_time_ms": 0, "remain_traffic": 2048.5, "link_mode": "0"},
    # Neither time nor traffic left.
    {"user_id": "10004", "name": "empty", "password": "empty123", "user_type": "白金用户",
     "level": 2, "left_time_ms": 0, "remain_traffic": 0.0, "link_mode": "0"},
    # Registered but never activated.
    {"user_id": "10005", "name": "inactive", "password": "inactive123", "user_type": "体验用户",
     "level": 2, "left_time_ms": 0, "remain_traffic": 0.0, "link_mode": "0", "activated": False},
]


def static_count(index, name):
    return STATIC_COUNTS.get(name, 4 + (index * 7) % 13)


def main():
    provinces = []
    static_lines = []
    for p_index, (name, initial, code, cities) in enumerate(PROVINCES):
        city_records = []
        for c_index, city in enumerate(cities):
            carrier = CARRIERS[(p_index + c_index) % len(CARRIERS)]
            servers = []
            for s in range(2 + (p_index + c_index) % 3):
                server = {"ip": f"10.{code}.{c_index + 1}.{21 + s}"}
                if (c_index + s) % 4 == 3:
                    server["l2tp_proxy"] = {"ip": f"100.64.{code}.{c_index * 8 + s + 1}",
                                            "key": f"demo-psk-{code}{c_index + 1:02d}"}
                servers.append(server)
            city_records.append({
                "name": city,
                "show_name": name + city if city != name else city,
                "code": code * 100 + c_index + 1,
                # Every fourth city has no PPTP server (an L2TP-only line).
                "pptp": "" if c_index % 4 == 2 else f"172.20.{code}.{c_index + 1}",
                "carrier": carrier,
                "servers": servers,
            })
        provinces.append({"name": name, "initial": initial, "code": code,
                          "cities": city_records})

        for n in range(static_count(p_index, name)):
            city = cities[n % len(cities)]
            carrier = CARRIERS[(n + p_index) % len(CARRIERS)]
            line = {
                "province": name,
                "city": city,
                "region": f"{name}{city if city != name else ''}-{carrier}-{n + 1:03d}",
                "ip": f"10.{code}.{128 + n // 200}.{10 + n % 200}",
                "protocols": "L2TP" if n % 5 == 4 else "L2TP|PPTP",
                "type": "静态独享",
            }
            if n % 7 == 6:
                line["l2tp_proxy"] = {"ip": f"100.65.{code}.{n % 250 + 1}",
                                      "key": f"demo-psk-s{code}{n + 1:03d}"}
            if n % 13 == 12:
                line["purchased"] = True
            static_lines.append(line)

    data = {
        "mixed_dial_country": "中国混拨",
        "static_country": "中国",
        "all_regions": "全国",
        "newest_version": {"number": 1102,
                           "download_url": "http://127.0.0.1:8070/download/Orvalen_1102.bin"},
        "accounts": ACCOUNTS,
        "provinces": provinces,
        "static_lines": static_lines,
        "faults": [],
    }
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "demo.json")
    with open(path, "w", encoding="utf-8") as out:
        json.dump(data, out, ensure_ascii=False, indent=1)
        out.write("\n")
    print(f"{path}: {len(provinces)} provinces, "
          f"{sum(len(p['cities']) for p in provinces)} cities, "
          f"{len(static_lines)} static lines, {len(ACCOUNTS)} accounts")


if __name__ == "__main__":
    main()
