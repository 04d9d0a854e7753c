#!/usr/bin/python3
"""Writes resources/data/text/X25NUMS.txt, the access-number directory.

The directory is one row per dial-in number of the data network: country,
tab, city, tab, number, line feed. The first two rows carry the service's own
numbers (toll-free and direct dial) and end in CR LF; they are read from the
product's built-in setting defaults in product/Product.h so the two never
differ (a product with other numbers runs this script again). The network rows
are real country and city names with invented numbers in the network's form
"(country code) area subscriber". The file ends in one zero byte, which the
loader drops.

Run from anywhere: /usr/bin/python3 tools/make-x25nums.py [OUTPUT]
Standard library only. The output is the same on every run.
"""

import hashlib
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUT = ROOT / "resources" / "data" / "text" / "X25NUMS.txt"
SETTINGS = ROOT / "product" / "Product.h"

# What the shipped directory measures; the script refuses to write anything else.
ROWS = 465
COUNTRIES = 162
PAIRS = 433
MAX_PER_CITY = 6
EMPTY_NUMBERS = 6
TOTAL_BYTES = 15444
LONGEST = {"country": 24, "city": 26, "number": 17}

# country: (country code, [(city, area code, numbers)]); numbers 0 lists the
# city with an empty number column.
NETWORK = {
    "Afghanistan": ("93", [("Kabul", "20", 0)]),
    "Albania": ("355", [("Tirana", "4", 1)]),
    "Algeria": ("213", [("Algiers", "21", 1), ("Oran", "41", 1)]),
    "Andorra": ("376", [("Andorra la Vella", "8", 1)]),
    "Angola": ("244", [("Luanda", "22", 1)]),
    "Antigua and Barbuda": ("1", [("Saint John's", "268", 1)]),
    "Argentina": ("54", [("Buenos Aires", "11", 3), ("Cordoba", "351", 1), ("Mendoza", "261", 1),
                         ("Rosario", "341", 1)]),
    "Armenia": ("374", [("Yerevan", "10", 1)]),
    "Australia": ("61", [("Adelaide", "8", 1), ("Brisbane", "7", 1), ("Canberra", "2", 1),
                         ("Darwin", "8", 1), ("Gold Coast", "7", 1), ("Hobart", "3", 1),
                         ("Melbourne", "3", 1), ("Perth", "8", 1), ("Sydney", "2", 3)]),
    "Austria": ("43", [("Graz", "316", 1), ("Innsbruck", "512", 1), ("Linz", "732", 1),
                       ("Salzburg", "662", 1), ("Vienna", "1", 2)]),
    "Azerbaijan": ("994", [("Baku", "12", 1)]),
    "Bahamas": ("1", [("Freeport", "242", 1), ("Nassau", "242", 1)]),
    "Bahrain": ("973", [("Manama", "17", 1)]),
    "Bangladesh": ("880", [("Chittagong", "31", 1), ("Dhaka", "2", 1)]),
    "Barbados": ("1", [("Bridgetown", "246", 1)]),
    "Belarus": ("375", [("Minsk", "17", 1)]),
    "Belgium": ("32", [("Antwerp", "3", 1), ("Brussels", "2", 2), ("Ghent", "9", 1),
                       ("Liege", "4", 1)]),
    "Belize": ("501", [("Belize City", "2", 1)]),
    "Benin": ("229", [("Cotonou", "21", 1)]),
    "Bermuda": ("1", [("Hamilton", "441", 1)]),
    "Bolivia": ("591", [("La Paz", "2", 1), ("Santa Cruz de la Sierra", "3", 1)]),
    "Bosnia and Herzegovina": ("387", [("Sarajevo", "33", 1)]),
    "Botswana": ("267", [("Gaborone", "39", 1)]),
    "Brazil": ("55", [("Belo Horizonte", "31", 1), ("Brasilia", "61", 1), ("Curitiba", "41", 1),
                      ("Fortaleza", "85", 1), ("Manaus", "92", 1), ("Porto Alegre", "51", 1),
                      ("Recife", "81", 1), ("Rio de Janeiro", "21", 1), ("Salvador", "71", 1),
                      ("Sao Paulo", "11", 2)]),
    # The network's list writes this country with a trailing blank.
    "Brunei ": ("673", [("Bandar Seri Begawan", "2", 1)]),
    "Bulgaria": ("359", [("Plovdiv", "32", 1), ("Sofia", "2", 1), ("Varna", "52", 1)]),
    "Burkina Faso": ("226", [("Ouagadougou", "25", 1)]),
    "Cambodia": ("855", [("Phnom Penh", "23", 1)]),
    "Cameroon": ("237", [("Douala", "233", 1), ("Yaounde", "222", 1)]),
    "Cayman Islands": ("1", [("George Town", "345", 1)]),
    "Central African Republic": ("236", [("Bangui", "21", 1)]),
    "Chad": ("235", [("N'Djamena", "22", 0)]),
    "Chile": ("56", [("Concepcion", "41", 1), ("Santiago", "2", 1), ("Valparaiso", "32", 1)]),
    "China": ("86", [("Beijing", "10", 1), ("Chengdu", "28", 1), ("Guangzhou", "20", 1),
                     ("Hangzhou", "571", 1), ("Shanghai", "21", 1), ("Shenzhen", "755", 1),
                     ("Tianjin", "22", 1), ("Wuhan", "27", 1)]),
    "Colombia": ("57", [("Barranquilla", "5", 1), ("Bogota", "1", 1), ("Cali", "2", 1),
                        ("Medellin", "4", 1)]),
    "Costa Rica": ("506", [("San Jose", "2", 1)]),
    "Croatia": ("385", [("Rijeka", "51", 1), ("Split", "21", 1), ("Zagreb", "1", 1)]),
    "Cyprus": ("357", [("Limassol", "25", 1), ("Nicosia", "22", 1)]),
    "Czech Republic": ("420", [("Brno", "5", 1), ("Ostrava", "59", 1), ("Prague", "2", 1)]),
    "Denmark": ("45", [("Aalborg", "98", 1), ("Aarhus", "86", 1), ("Copenhagen", "33", 1),
                       ("Odense", "66", 1)]),
    "Dominican Republic": ("1", [("Santiago", "809", 1), ("Santo Domingo", "809", 1)]),
    "Ecuador": ("593", [("Guayaquil", "4", 1), ("Quito", "2", 1)]),
    "Egypt": ("20", [("Alexandria", "3", 1), ("Cairo", "2", 1)]),
    "El Salvador": ("503", [("San Salvador", "2", 1)]),
    "Estonia": ("372", [("Tallinn", "6", 1), ("Tartu", "7", 1)]),
    "Ethiopia": ("251", [("Addis Ababa", "11", 1)]),
    "Fiji": ("679", [("Suva", "3", 1)]),
    "Finland": ("358", [("Espoo", "9", 1), ("Helsinki", "9", 1), ("Oulu", "8", 1),
                        ("Tampere", "3", 1), ("Turku", "2", 1)]),
    "France": ("33", [("Bordeaux", "5", 1), ("Dijon", "3", 1), ("Grenoble", "4", 1),
                      ("Lille", "3", 1), ("Lyon", "4", 1), ("Marseille", "4", 1),
                      ("Montpellier", "4", 1), ("Nantes", "2", 1), ("Nice", "4", 1),
                      ("Paris", "1", 4), ("Reims", "3", 1), ("Rennes", "2", 1), ("Rouen", "2", 1),
                      ("Strasbourg", "3", 1), ("Toulouse", "5", 1)]),
    "Gabon": ("241", [("Libreville", "1", 1)]),
    "Georgia": ("995", [("Tbilisi", "32", 1)]),
    "Germany": ("49", [("Augsburg", "821", 0), ("Berlin", "30", 2), ("Bielefeld", "521", 1),
                       ("Bonn", "228", 1), ("Bremen", "421", 1), ("Cologne", "221", 1),
                       ("Dortmund", "231", 1), ("Dresden", "351", 1), ("Duesseldorf", "211", 1),
                       ("Essen", "201", 1), ("Frankfurt", "69", 4), ("Freiburg", "761", 1),
                       ("Hamburg", "40", 2), ("Hanover", "511", 1), ("Karlsruhe", "721", 1),
                       ("Kiel", "431", 1), ("Leipzig", "341", 1), ("Mannheim", "621", 1),
                       ("Muenster", "251", 1), ("Munich", "89", 2), ("Nuremberg", "911", 1),
                       ("Stuttgart", "711", 1), ("Wiesbaden", "611", 1)]),
    "Ghana": ("233", [("Accra", "30", 1), ("Kumasi", "32", 1)]),
    "Gibraltar": ("350", [("Gibraltar", "200", 1)]),
    "Greece": ("30", [("Athens", "21", 1), ("Patras", "261", 1), ("Thessaloniki", "231", 1)]),
    "Guam": ("1", [("Hagatna", "671", 1)]),
    "Guatemala": ("502", [("Guatemala City", "2", 1)]),
    "Guyana": ("592", [("Georgetown", "22", 1)]),
    "Haiti": ("509", [("Port-au-Prince", "2", 1)]),
    "Honduras": ("504", [("San Pedro Sula", "25", 1), ("Tegucigalpa", "22", 1)]),
    "Hong Kong": ("852", [("Hong Kong", "2", 2), ("Kowloon", "3", 1)]),
    "Hungary": ("36", [("Budapest", "1", 1), ("Debrecen", "52", 1), ("Szeged", "62", 1)]),
    "Iceland": ("354", [("Reykjavik", "5", 1)]),
    "India": ("91", [("Ahmedabad", "79", 1), ("Bangalore", "80", 1), ("Chennai", "44", 1),
                     ("Hyderabad", "40", 1), ("Jaipur", "141", 1), ("Kolkata", "33", 1),
                     ("Mumbai", "22", 1), ("New Delhi", "11", 1), ("Pune", "20", 1)]),
    "Indonesia": ("62", [("Bandung", "22", 1), ("Jakarta", "21", 1), ("Medan", "61", 1),
                         ("Surabaya", "31", 1)]),
    "Iraq": ("964", [("Baghdad", "1", 0)]),
    "Ireland": ("353", [("Cork", "21", 1), ("Dublin", "1", 1), ("Galway", "91", 1),
                        ("Limerick", "61", 1)]),
    "Israel": ("972", [("Haifa", "4", 1), ("Jerusalem", "2", 1), ("Tel Aviv", "3", 1)]),
    "Italy": ("39", [("Bari", "80", 1), ("Bologna", "51", 1), ("Catania", "95", 1),
                     ("Florence", "55", 1), ("Genoa", "10", 1), ("Milan", "2", 2),
                     ("Naples", "81", 1), ("Padua", "49", 1), ("Palermo", "91", 1),
                     ("Rome", "6", 1), ("Trieste", "40", 1), ("Turin", "11", 1),
                     ("Venice", "41", 1), ("Verona", "45", 1)]),
    "Ivory Coast": ("225", [("Abidjan", "27", 1)]),
    "Jamaica": ("1", [("Kingston", "876", 1), ("Montego Bay", "876", 1)]),
    "Japan": ("81", [("Chiba", "43", 1), ("Fukuoka", "92", 1), ("Hiroshima", "82", 1),
                     ("Kawasaki", "44", 1), ("Kobe", "78", 1), ("Kyoto", "75", 1),
                     ("Nagoya", "52", 1), ("Osaka", "6", 1), ("Sapporo", "11", 1),
                     ("Sendai", "22", 1), ("Tokyo", "3", 3), ("Yokohama", "45", 1)]),
    "Jordan": ("962", [("Amman", "6", 1)]),
    "Kazakhstan": ("7", [("Almaty", "727", 1), ("Astana", "717", 1)]),
    "Kenya": ("254", [("Mombasa", "41", 1), ("Nairobi", "20", 1)]),
    "Kuwait": ("965", [("Kuwait City", "2", 1)]),
    "Laos": ("856", [("Vientiane", "21", 1)]),
    "Latvia": ("371", [("Riga", "67", 1)]),
    "Lebanon": ("961", [("Beirut", "1", 1)]),
    "Libya": ("218", [("Tripoli", "21", 0)]),
    "Liechtenstein": ("423", [("Vaduz", "2", 1)]),
    "Lithuania": ("370", [("Kaunas", "37", 1), ("Vilnius", "5", 1)]),
    "Luxembourg": ("352", [("Luxembourg", "4", 1)]),
    "Macau": ("853", [("Macau", "28", 1)]),
    "Macedonia": ("389", [("Skopje", "2", 1)]),
    "Madagascar": ("261", [("Antananarivo", "20", 1)]),
    "Malawi": ("265", [("Blantyre", "1", 1), ("Lilongwe", "1", 1)]),
    "Malaysia": ("60", [("Georgetown", "4", 1), ("Johor Bahru", "7", 1),
                        ("Kuala Lumpur", "3", 1)]),
    "Maldives": ("960", [("Male", "33", 1)]),
    "Mali": ("223", [("Bamako", "20", 1)]),
    "Malta": ("356", [("Valletta", "21", 1)]),
    "Mauritius": ("230", [("Port Louis", "2", 1)]),
    "Mexico": ("52", [("Guadalajara", "33", 1), ("Leon", "477", 1), ("Merida", "999", 1),
                      ("Mexico City", "55", 2), ("Monterrey", "81", 1), ("Puebla", "222", 1),
                      ("Tijuana", "664", 1)]),
    "Moldova": ("373", [("Chisinau", "22", 1)]),
    "Monaco": ("377", [("Monaco", "9", 1)]),
    "Mongolia": ("976", [("Ulaanbaatar", "11", 1)]),
    "Morocco": ("212", [("Casablanca", "522", 1), ("Marrakesh", "524", 1), ("Rabat", "537", 1)]),
    "Mozambique": ("258", [("Maputo", "21", 1)]),
    "Namibia": ("264", [("Windhoek", "61", 1)]),
    "Nepal": ("977", [("Kathmandu", "1", 1)]),
    "Netherlands": ("31", [("Amsterdam", "20", 2), ("Eindhoven", "40", 1), ("Groningen", "50", 1),
                           ("Rotterdam", "10", 1), ("The Hague", "70", 1), ("Utrecht", "30", 1)]),
    "Netherlands Antilles": ("599", [("Willemstad", "9", 1)]),
    "New Caledonia": ("687", [("Noumea", "2", 1)]),
    "New Zealand": ("64", [("Auckland", "9", 1), ("Christchurch", "3", 1), ("Hamilton", "7", 1),
                           ("Wellington", "4", 1)]),
    "Nicaragua": ("505", [("Managua", "2", 1)]),
    "Niger": ("227", [("Niamey", "20", 1)]),
    "Nigeria": ("234", [("Abuja", "9", 1), ("Lagos", "1", 1)]),
    "Norway": ("47", [("Bergen", "55", 1), ("Oslo", "22", 1), ("Stavanger", "51", 1),
                      ("Trondheim", "73", 1)]),
    "Oman": ("968", [("Muscat", "24", 1)]),
    "Pakistan": ("92", [("Islamabad", "51", 1), ("Karachi", "21", 1), ("Lahore", "42", 1)]),
    "Panama": ("507", [("Panama City", "2", 1)]),
    "Papua New Guinea": ("675", [("Port Moresby", "3", 1)]),
    "Paraguay": ("595", [("Asuncion", "21", 1)]),
    "Peru": ("51", [("Arequipa", "54", 1), ("Lima", "1", 1)]),
    "Philippines": ("63", [("Cebu", "32", 1), ("Davao", "82", 1), ("Manila", "2", 1)]),
    "Poland": ("48", [("Gdansk", "58", 1), ("Katowice", "32", 1), ("Krakow", "12", 1),
                      ("Lodz", "42", 1), ("Poznan", "61", 1), ("Warsaw", "22", 1),
                      ("Wroclaw", "71", 1)]),
    "Portugal": ("351", [("Braga", "253", 1), ("Faro", "289", 1), ("Lisbon", "21", 1),
                         ("Porto", "22", 1)]),
    "Puerto Rico": ("1", [("Ponce", "787", 1), ("San Juan", "787", 1)]),
    "Qatar": ("974", [("Doha", "4", 1)]),
    "Romania": ("40", [("Bucharest", "21", 1), ("Cluj-Napoca", "264", 1), ("Iasi", "232", 1),
                       ("Timisoara", "256", 1)]),
    "Russia": ("7", [("Kazan", "843", 1), ("Moscow", "495", 2), ("Novosibirsk", "383", 1),
                     ("Saint Petersburg", "812", 1), ("Samara", "846", 1),
                     ("Yekaterinburg", "343", 1)]),
    "Rwanda": ("250", [("Kigali", "252", 1)]),
    "Saudi Arabia": ("966", [("Dammam", "13", 1), ("Jeddah", "12", 1), ("Riyadh", "11", 1)]),
    "Senegal": ("221", [("Dakar", "33", 1)]),
    "Serbia": ("381", [("Belgrade", "11", 1), ("Novi Sad", "21", 1)]),
    "Seychelles": ("248", [("Victoria", "4", 1)]),
    "Sierra Leone": ("232", [("Freetown", "22", 0)]),
    "Singapore": ("65", [("Singapore", "6", 2)]),
    "Slovakia": ("421", [("Bratislava", "2", 1), ("Kosice", "55", 1)]),
    "Slovenia": ("386", [("Ljubljana", "1", 1), ("Maribor", "2", 1)]),
    "South Africa": ("27", [("Bloemfontein", "51", 1), ("Cape Town", "21", 1), ("Durban", "31", 1),
                            ("Johannesburg", "11", 1), ("Port Elizabeth", "41", 1),
                            ("Pretoria", "12", 1)]),
    "South Korea": ("82", [("Busan", "51", 1), ("Daegu", "53", 1), ("Incheon", "32", 1),
                           ("Seoul", "2", 1)]),
    "Spain": ("34", [("Alicante", "965", 1), ("Barcelona", "93", 1), ("Bilbao", "94", 1),
                     ("Granada", "958", 1), ("Las Palmas de Gran Canaria", "928", 1),
                     ("Madrid", "91", 2), ("Malaga", "952", 1), ("Palma de Mallorca", "971", 1),
                     ("Seville", "954", 1), ("Valencia", "96", 1), ("Valladolid", "983", 1),
                     ("Zaragoza", "976", 1)]),
    "Sri Lanka": ("94", [("Colombo", "11", 1), ("Kandy", "81", 1)]),
    "Sudan": ("249", [("Khartoum", "183", 1)]),
    "Suriname": ("597", [("Paramaribo", "4", 1)]),
    "Sweden": ("46", [("Gothenburg", "31", 1), ("Linkoping", "13", 1), ("Malmo", "40", 1),
                      ("Stockholm", "8", 2), ("Uppsala", "18", 1)]),
    "Switzerland": ("41", [("Basel", "61", 1), ("Bern", "31", 1), ("Geneva", "22", 1),
                           ("Lausanne", "21", 1), ("Lucerne", "41", 1), ("Lugano", "91", 1),
                           ("St. Gallen", "71", 1), ("Zurich", "44", 2)]),
    "Syria": ("963", [("Damascus", "11", 1)]),
    "Taiwan": ("886", [("Kaohsiung", "7", 1), ("Taichung", "4", 1), ("Tainan", "6", 1),
                       ("Taipei", "2", 1)]),
    "Tanzania": ("255", [("Dar es Salaam", "22", 1)]),
    "Thailand": ("66", [("Bangkok", "2", 1), ("Chiang Mai", "53", 1), ("Phuket", "76", 1)]),
    "Togo": ("228", [("Lome", "22", 1)]),
    "Trinidad and Tobago": ("1", [("Port of Spain", "868", 1), ("San Fernando", "868", 1)]),
    "Tunisia": ("216", [("Sfax", "74", 1), ("Tunis", "71", 1)]),
    "Turkey": ("90", [("Ankara", "312", 1), ("Antalya", "242", 1), ("Bursa", "224", 1),
                      ("Istanbul", "212", 1), ("Izmir", "232", 1)]),
    "Turks and Caicos Islands": ("1", [("Cockburn Town", "649", 1)]),
    "Uganda": ("256", [("Kampala", "41", 1)]),
    "Ukraine": ("380", [("Dnipro", "56", 1), ("Kharkiv", "57", 1), ("Kiev", "44", 1),
                        ("Lviv", "32", 1), ("Odessa", "48", 1)]),
    "United Arab Emirates": ("971", [("Abu Dhabi", "2", 1), ("Dubai", "4", 1),
                                     ("Sharjah", "6", 1)]),
    "United Kingdom": ("44", [("Aberdeen", "1224", 1), ("Belfast", "28", 1),
                              ("Birmingham", "121", 1), ("Brighton", "1273", 1),
                              ("Bristol", "117", 1), ("Cambridge", "1223", 1),
                              ("Cardiff", "29", 1), ("Coventry", "24", 1), ("Edinburgh", "131", 1),
                              ("Glasgow", "141", 1), ("Leeds", "113", 1), ("Liverpool", "151", 1),
                              ("London", "20", 6), ("Manchester", "161", 1),
                              ("Newcastle", "191", 1), ("Nottingham", "115", 1),
                              ("Oxford", "1865", 1), ("Sheffield", "114", 1),
                              ("Southampton", "23", 1)]),
    "Uruguay": ("598", [("Montevideo", "2", 1)]),
    "Uzbekistan": ("998", [("Tashkent", "71", 1)]),
    "Vanuatu": ("678", [("Port Vila", "2", 1)]),
    "Venezuela": ("58", [("Caracas", "212", 1), ("Maracaibo", "261", 1), ("Valencia", "241", 1)]),
    "Vietnam": ("84", [("Da Nang", "236", 1), ("Hanoi", "24", 1), ("Ho Chi Minh City", "28", 1)]),
    "Western Samoa": ("685", [("Apia", "2", 1)]),
    "Yemen": ("967", [("Sanaa", "1", 1)]),
    "Zambia": ("260", [("Lusaka", "211", 1)]),
    "Zimbabwe": ("263", [("Bulawayo", "29", 1), ("Harare", "24", 1)]),
}


def setting_default(name):
    """The built-in default of a setting, read from the product's table."""
    text = SETTINGS.read_text(encoding="ascii")
    m = re.search(r"\{\"%s\",\s*\"([^\"]*)\"\}" % re.escape(name), text)
    if not m:
        sys.exit("make-x25nums: no default for %s in %s" % (name, SETTINGS))
    return m.group(1)


def digits(seed, count):
    """`count` invented digits, the same for the same seed; never a leading 0."""
    h = hashlib.sha256(seed.encode("ascii")).hexdigest()
    out = str(1 + int(h[0], 16) % 9)
    for ch in h[1:]:
        if len(out) == count:
            break
        out += str(int(ch, 16) % 10)
    return out


def network_rows():
    """[country, city, cc, area, seed] per number, in directory order."""
    rows = []
    for country in sorted(NETWORK, key=lambda s: s.encode("ascii")):
        cc, cities = NETWORK[country]
        for city, area, n in sorted(cities, key=lambda c: c[0].encode("ascii")):
            if n == 0:
                rows.append([country, city, None, None, None])
            for i in range(n):
                rows.append([country, city, cc, area, "%s|%s|%d" % (country, city, i)])
    return rows


def number(row, sub_len):
    return "(%s) %s %s" % (row[2], row[3], digits(row[4], sub_len))


def build():
    toll_free = setting_default("TollFreeNumber")
    direct = setting_default("DirectDialNumber")
    if not direct.startswith("1-"):
        sys.exit("make-x25nums: DirectDialNumber %r has no leading 1-" % direct)
    head = [
        ("USA/Canada Toll Free", "Anywhere in USA/Canada", toll_free, "\r\n"),
        ("Direct Dial", "From Anywhere to USA", direct[2:], "\r\n"),
    ]
    rows = network_rows()
    # Subscriber numbers of 7 digits, then lengthened or shortened one row at
    # a time (6 to 8 digits, never past 17 characters) until the text has the
    # directory's size.
    lengths = [7] * len(rows)

    def render():
        lines = ["%s\t%s\t%s%s" % h for h in head]
        for row, n in zip(rows, lengths):
            num = number(row, n) if row[2] is not None else ""
            lines.append("%s\t%s\t%s\n" % (row[0], row[1], num))
        return "".join(lines).encode("ascii") + b"\0"

    size = len(render())
    step = 1 if size < TOTAL_BYTES else -1
    i = 0
    guard = 0
    while size != TOTAL_BYTES:
        guard += 1
        if guard > 10 * len(rows):
            sys.exit("make-x25nums: cannot reach %d bytes (at %d)" % (TOTAL_BYTES, size))
        row = rows[i % len(rows)]
        i += 1
        if row[2] is None:
            continue
        idx = (i - 1) % len(rows)
        new = lengths[idx] + step
        if not 6 <= new <= 8 or len(number(row, new)) > LONGEST["number"]:
            continue
        lengths[idx] = new
        size += step
    return render()


def check(data):
    text = data[:-1].decode("ascii")
    lines = [l for l in text.split("\n") if l]
    assert len(data) == TOTAL_BYTES, len(data)
    assert len(lines) == ROWS, len(lines)
    assert lines[0].endswith("\r") and lines[1].endswith("\r")
    cols = [l.rstrip("\r").split("\t") for l in lines]
    assert all(len(c) == 3 for c in cols)
    countries = []
    for c in cols:
        if not countries or countries[-1] != c[0]:
            countries.append(c[0])
    assert len(countries) == len(set(countries)) == COUNTRIES, len(countries)
    pairs = []
    for c in cols:
        if not pairs or pairs[-1] != (c[0], c[1]):
            pairs.append((c[0], c[1]))
    assert len(pairs) == len(set(pairs)) == PAIRS, len(pairs)
    per_city = max(sum(1 for c in cols if (c[0], c[1]) == p) for p in pairs)
    assert per_city == MAX_PER_CITY, per_city
    assert sum(1 for c in cols if c[2] == "") == EMPTY_NUMBERS
    numbers = [c[2] for c in cols if c[2]]
    assert len(numbers) == len(set(numbers)), "duplicate number"
    for i, key in enumerate(("country", "city", "number")):
        longest = max(len(c[i]) for c in cols)
        assert longest == LONGEST[key], (key, longest)


def main():
    out = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else OUT
    data = build()
    check(data)
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_bytes(data)
    print("%s: %d rows, %d bytes" % (out, ROWS, len(data)))


if __name__ == "__main__":
    main()
